/*
 * Asks the gateway which identity center and client id to use, over the base URL from the
 * settings. The values are fetched anew on each call and nothing is cached here. Both are trimmed
 * and checked before they are returned, so callers can append paths to the issuer directly.
 */
#include "identity/identity_config.h"

#include <chrono>

#include "base/json.h"
#include "base/unicode_space.h"
#include "identity/http_support.h"
#include "store/app_state.h"

namespace tess::identity {
namespace {

// Absent, not a text and blank all give "", so the caller needs one emptiness test.
std::string trimmed_text_member(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

}  // namespace

Result<std::string> gateway_url(const store::AppState& state, std::string_view path) {
  std::string base = store::gateway_base_url(state);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Tested after the slashes are removed, so a setting of "/" also counts as not configured.
  if (base.empty()) {
    return Error::coded("gateway_not_configured", "Set the server URL in Settings first");
  }
  return base + "/api/v1/" + std::string(path);
}

Result<IdentityConfig> fetch_identity_config(const store::AppState& state) {
  TESS_ASSIGN_OR_RETURN(std::string url, gateway_url(state, "system/client-config"));
  if (!state.http) return Error::coded("identity_config_unavailable", "no HTTP client");
  http::Request request;
  request.url = std::move(url);
  // This limit applies to each start and each poll, as both fetch the configuration first.
  request.timeout = std::chrono::seconds{10};
  Result<http::Response> reply = state.http->send(request);
  if (!reply.ok()) return Error::coded("identity_config_unavailable", reply.error().message());
  const http::Response& response = reply.value();
  if (response.status < 200 || response.status > 299) {
    return Error::coded("identity_config_unavailable",
                        "gateway returned " + status_display(response.status));
  }
  Result<Json> body = parse_json(response.body);
  if (!body.ok()) return Error::coded("identity_config_invalid", body.error().message());
  IdentityConfig config;
  config.identityIssuer = trimmed_text_member(body.value(), "identityIssuer");
  while (!config.identityIssuer.empty() && config.identityIssuer.back() == '/') {
    config.identityIssuer.pop_back();
  }
  config.identityClientId = trimmed_text_member(body.value(), "identityClientId");
  if (config.identityIssuer.empty() || config.identityClientId.empty()) {
    return Error::coded("identity_not_configured",
                        "The server has no identity center issuer configured");
  }
  // Comes before the return, so no caller receives an issuer that would get tokens over plain
  // http, loopback hosts excepted.
  TESS_TRY(require_acceptable_issuer(config.identityIssuer));
  return config;
}

}  // namespace tess::identity
