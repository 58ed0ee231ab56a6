// The audit export package: the report package that the vendor service keeps for the
// signed-in account, optionally limited to a range, downloaded whole and written unchanged
// into a file the user chose. The package is opaque here: not parsed, checked or signed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"
#include "wrap/http/http.h"

namespace tess::backup {

inline constexpr std::string_view kAuditPackagePath = "/api/v1/audit/report-package";

// What one download needs, read once at the start of the command.
struct AuditPackageRequest {
  std::string base_url;              // the gateway base; empty: not configured
  std::optional<std::string> token;  // the service bearer token; never logged
  std::string save_path;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// The report id of a successful answer: the "x-report-id" header when it holds only
// visible ASCII (32..126) and tabs, else the empty text.
std::string report_id_header(const http::Headers& headers);

// The detail of a failed answer: the JSON body's /error/message when it is a non-empty
// string, else the first 200 characters of the body.
std::string failure_detail(std::string_view body);

// Downloads through `client` and writes the file. Answers {"path", "reportId"}. Errors:
// "gateway_not_configured", "audit_export_requires_login: ...", "audit_export_failed: ...",
// "audit_export_http_{status}: {detail}", "audit_export_read_failed: ...",
// "audit_export_write_failed: ...". A path naming the vault or database files (directly
// or through a link) is refused with the write error before anything is sent. The file is
// written through a temporary file beside it and renamed into place, so a link at the
// path is replaced, never followed.
Result<Json> download_audit_package(const AuditPackageRequest& request, const http::Client& client);

// The command, with a plain client and no time limit.
Result<Json> audit_export_package(store::AppState& state, std::string save_path,
                                  std::optional<std::string> from, std::optional<std::string> to);

}  // namespace tess::backup
