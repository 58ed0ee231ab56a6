// Anonymous crash reports: a short error text from the interface, sent to the vendor
// service only while "crash_consent" holds exactly "true" and a server URL is set, and
// logged in the outbound log once the service accepted it. No bearer token is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"
#include "telemetry/service_call.h"

namespace tess::telemetry {

inline constexpr std::string_view kCrashConsentKey = "crash_consent";
inline constexpr std::string_view kCrashReportPath = "/api/v1/crash/report";
inline constexpr size_t kCrashMessageChars = 1000;

// {"anonymous": true, "appVersion", "deviceId", "message" (its first 1000 characters),
// "platform": "linux"}.
Json crash_report_json(std::string_view device_id, std::string_view message);

// Logs an accepted report under the database lock (kind "crash", detail "anonymous crash
// report"); a failed write is ignored.
void log_crash_outbound(store::AppState& state, std::string_view endpoint, int64_t bytes);

// Null once the service accepted the report. Errors, in the order checked:
// "crash_report_disabled_by_user", "gateway_not_configured", the HTTP client's error text
// as it stands, "crash_report_http_<status>".
Status crash_report(store::AppState& state, std::string message);
Status crash_report_with(store::AppState& state, std::string_view message,
                         const ServiceOptions& options);

}  // namespace tess::telemetry
