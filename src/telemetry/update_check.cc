/*
 * Fetches the server's client configuration and reports whether the version named there is newer
 * than the running one. A missing URL, a failed request and a status other than success are
 * errors, while an unusable document is not. The result always has the same five members.
 */
#include "base/json.h"
#include "net/clients.h"
#include "store/app_state.h"
#include "telemetry/service_call.h"
#include "telemetry/update_commands.h"
#include "telemetry/update_version.h"

namespace tess::telemetry {
namespace {

// Gives an empty text for a missing key, a value of another type such as 20 or null, or a document
// that is not an object.
std::string text_or_empty(const Json& document, const char* key) {
  if (!document.is_object()) return {};
  auto it = document.find(key);
  return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<Json> update_check(store::AppState& state) {
  return update_check_with(state, kUpdateCheckTimeout);
}

Result<Json> update_check_with(store::AppState& state, std::chrono::milliseconds timeout) {
  const std::string base = store::gateway_base_url(state);
  if (base.empty()) {
    return Error::coded("gateway_not_configured", "Set the server URL in Settings first");
  }
  const std::string url = service_url(base, kClientConfigPath);
  http::ClientConfig config;
  config.default_headers = net::product_headers();
  config.timeout = timeout;
  // The updater's trust store, so both reach the same servers.
  config.ca_file = http::ca_file_from_environment();
  TESS_ASSIGN_OR_RETURN(http::Client client, net::build_default_proxy_client(std::move(config)));

  http::Request request;
  request.url = url;
  Result<http::Response> response = client.send(request);
  // The client's message carries its own code, so the whole reads like "gateway_request_failed:
  // http_timeout: ...".
  if (!response.ok()) {
    return Error::coded("gateway_request_failed", response.error().message());
  }
  if (!is_success(response->status)) {
    return Error::text("gateway_http_" + std::to_string(response->status));
  }
  // A body that is not JSON becomes an empty object and ends as "no update".
  const Json document = parse_json(response->body).value_or(Json::object());

  Json out = Json::object();
  out["current"] = current_version_text();
  out["latest"] = text_or_empty(document, "latestVersion");
  out["downloadUrl"] = text_or_empty(document, "downloadUrl");
  out["releaseNotes"] = text_or_empty(document, "releaseNotes");
  const std::string latest = out["latest"];
  out["hasUpdate"] = !latest.empty() && version_is_newer(latest, out["current"].get<std::string>());
  return out;
}

}  // namespace tess::telemetry
