/*
 * Downloads an audit package over HTTP and saves it at a path given by the caller.
 * audit_export_package gathers the gateway address, token and date bounds from the application
 * state and passes them to download_audit_package, which works only from its request and client.
 * That function settles the address, token and target path before sending anything, then collects
 * the body in memory. The file is written only after a 2xx answer that arrived in full, and error
 * codes tell at which stage a download stopped.
 */
#include "backup/audit_package.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "identity/device_id.h"
#include "identity/identity_state.h"
#include "net/clients.h"
#include "store/app_state.h"
#include "store/commands/protected_files.h"
#include "store/file_io.h"
#include "telemetry/redact.h"
#include "wrap/http/url_encoding.h"

namespace tess::backup {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDetailChars = 200;

// An empty bound counts as none, so the query never carries a bare "from=" or "to=".
bool present(const std::optional<std::string>& bound) { return bound && !bound->empty(); }

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls before a lead byte and never
    // splits a character. With "aéb" and a count of 2 the loop stops at "b", index 3, and returns
    // the three bytes of "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) break;
    ++seen;
  }
  return text.substr(0, i);
}

std::string package_url(const AuditPackageRequest& request) {
  std::string url = request.base_url;
  while (url.ends_with('/')) url.pop_back();
  url.append(kAuditPackagePath);
  std::vector<std::string> pairs;
  if (present(request.from)) pairs.push_back("from=" + http::form_urlencode(*request.from));
  if (present(request.to)) pairs.push_back("to=" + http::form_urlencode(*request.to));
  // The separator depends on the position among the bounds present, so "to" alone still starts
  // with "?".
  for (size_t i = 0; i < pairs.size(); ++i) url.append(i == 0 ? "?" : "&").append(pairs[i]);
  return url;
}

}  // namespace

std::string report_id_header(const http::Headers& headers) {
  const std::optional<std::string_view> value = http::find_header(headers, "x-report-id");
  if (!value) return {};
  for (const char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    // One byte outside tab and printable ASCII discards the whole value; the id is never returned
    // in part.
    if (c != '\t' && (c < 32 || c > 126)) return {};
  }
  return std::string(*value);
}

std::string failure_detail(std::string_view body) {
  // Made valid UTF-8 first because first_chars relies on lead and continuation bytes being well
  // formed.
  const std::string text = utf8_lossy(body);
  Result<Json> parsed = parse_json(text);
  if (parsed.ok() && parsed->is_object()) {
    const auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string() &&
          !message->get_ref<const std::string&>().empty()) {
        // A message from the service is returned at full length; the limit of kDetailChars applies
        // only to the raw text below.
        return message->get<std::string>();
      }
    }
  }
  return std::string(first_chars(text, kDetailChars));
}

Result<Json> download_audit_package(const AuditPackageRequest& request,
                                    const http::Client& client) {
  if (request.base_url.empty()) return Error::text("gateway_not_configured");
  if (!request.token) {
    return Error::coded("audit_export_requires_login",
                        "Sign in to your account under Settings first to download the audit "
                        "package");
  }
  const fs::path save_path(request.save_path);
  // Refused before the download: the package must never replace the vault or database.
  if (Status allowed = store::check_not_protected(save_path); !allowed.ok()) {
    return Error::coded("audit_export_write_failed", allowed.error().message());
  }

  http::Request get;
  get.method = "GET";
  get.url = package_url(request);
  get.headers.push_back({"Authorization", "Bearer " + *request.token});
  // A package may be large: the download gets longer than the plain client's total, but a
  // service that sends no answer at all is given up on within a minute.
  get.timeout = std::chrono::minutes(10);
  get.head_timeout = std::chrono::minutes(1);

  // Kept outside the handler so that the status survives a stream that breaks later: a 500 whose
  // body is cut off is still reported as audit_export_http_500, not as audit_export_failed.
  std::optional<http::ResponseHead> head;
  std::string body;
  http::StreamHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& arrived) {
    head = arrived;
    return true;
  };
  handlers.on_data = [&](std::string_view data) {
    body.append(data);
    return true;
  };
  Result<http::StreamResult> sent = client.stream(get, handlers);
  if (!sent.ok() && !head) return Error::coded("audit_export_failed", sent.error().message());
  if (!head) head = sent->head;
  if (head->status < 200 || head->status > 299) {
    // A failure body that broke off counts as empty.
    if (!sent.ok()) body.clear();
    // The service may echo the access key it was sent.
    return Error::text("audit_export_http_" + std::to_string(head->status) + ": " +
                       failure_detail(telemetry::mask_secret(body, *request.token)));
  }
  // A partial package is never saved.
  if (!sent.ok()) return Error::coded("audit_export_read_failed", sent.error().message());
  const std::string report_id = report_id_header(head->headers);

  if (save_path.has_parent_path()) {
    std::error_code ignored;
    // An error here does not end the export; the write below decides whether it succeeded.
    fs::create_directories(save_path.parent_path(), ignored);
  }
  if (Status written = store::write_file_replacing(save_path, body); !written.ok()) {
    return Error::coded("audit_export_write_failed", written.error().message());
  }
  Json out = Json::object();
  out["path"] = request.save_path;
  out["reportId"] = report_id;
  return out;
}

Result<Json> audit_export_package(store::AppState& state, std::string save_path,
                                  std::optional<std::string> from, std::optional<std::string> to) {
  AuditPackageRequest request;
  request.base_url = store::gateway_base_url(state);
  // Without an address the download ends with gateway_not_configured before it looks at the token,
  // so the lookup is skipped.
  if (!request.base_url.empty()) request.token = identity::service_bearer_token(state);
  request.save_path = std::move(save_path);
  request.from = std::move(from);
  request.to = std::move(to);
  return download_audit_package(request, net::build_plain_client());
}

}  // namespace tess::backup
