/*
 * Sends one crash message to the configured service and records it once accepted. The consent
 * check comes first, then the server address, so without consent no body is built and no request
 * is made. The body is kept as text because its size is what the log records.
 */
#include "telemetry/crash_report.h"

#include "base/json.h"
#include "base/release_stamp.h"
#include "base/utf8.h"
#include "identity/device_id.h"
#include "identity/identity_state.h"
#include "net/clients.h"
#include "store/app_state.h"
#include "store/db/settings.h"
#include "telemetry/redact.h"

namespace tess::telemetry {

Json crash_report_json(std::string_view device_id, std::string_view message) {
  Json out = Json::object();
  out["anonymous"] = true;
  out["appVersion"] = release_stamp().version;
  out["deviceId"] = std::string(device_id);
  // Cut by characters, not bytes, so a multi-byte character at the limit stays whole.
  out["message"] = std::string(first_chars(message, kCrashMessageChars));
  out["platform"] = "linux";
  return out;
}

void log_crash_outbound(store::AppState& state, std::string_view endpoint, int64_t bytes) {
  // Held until the function returns, which covers the write.
  auto db = state.db.lock();
  store::record_outbound(*db, "crash", redact_url(endpoint), bytes, "anonymous crash report");
}

Status crash_report(store::AppState& state, std::string message) {
  return crash_report_with(state, message, {});
}

Status crash_report_with(store::AppState& state, std::string_view message,
                         const ServiceOptions& options) {
  if (!consent_given(state, kCrashConsentKey)) {
    return Error::text("crash_report_disabled_by_user");
  }
  const std::string base = store::gateway_base_url(state);
  if (base.empty()) return Error::text("gateway_not_configured");
  const std::string url = service_url(base, kCrashReportPath);
  const std::string body = to_compact(crash_report_json(identity::read_device_id(state), message));

  const http::Client client = net::build_plain_client();
  Result<http::Response> response =
      client.send(json_request("POST", url, body, std::nullopt, options));
  if (!response.ok()) return std::move(response).error();
  // A redirect or any other status outside success ends here, before the report is logged.
  if (!is_success(response->status)) {
    return Error::text("crash_report_http_" + std::to_string(response->status));
  }
  log_crash_outbound(state, url, static_cast<int64_t>(body.size()));
  return ok_status();
}

}  // namespace tess::telemetry
