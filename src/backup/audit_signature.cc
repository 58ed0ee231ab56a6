/*
 * Signs audit reports and checks them again. Signing hashes the body exactly as given, computes
 * its HMAC with the data root's key and returns both inside a text block. Verifying goes the other
 * way: it finds the label, recovers the body in front of it, reads the stored hashes from the text
 * after it and compares them with fresh ones. Because recovery trims the end of the body, a report
 * verifies only if the signed body had no trailing white space or closing "---".
 */
#include "backup/audit_signature.h"

#include <time.h>

#include <chrono>
#include <cstdio>

#include "base/ascii.h"
#include "base/json.h"
#include "base/release_stamp.h"
#include "base/unicode_space.h"
#include "identity/device_id.h"
#include "identity/identity_state.h"
#include "store/app_state.h"
#include "store/vault.h"
#include "wrap/crypto/crypto.h"

namespace tess::backup {
namespace {

// The text in front of the label, as the signer saw it: without the line feed that
// separates it from the block, without a Markdown "---" line, and without trailing white
// space.
std::string_view signed_body(std::string_view content, size_t label_at) {
  // For csv, "a,b\n1,2\n# " stands in front of the label, and cutting at the last line feed gives
  // "a,b\n1,2". For Markdown it is "body\n---\n<!-- ": the cut gives "body\n---", and removing the
  // dashes and the white space gives "body".
  const std::string_view before = content.substr(0, label_at);
  const size_t line_feed = before.rfind('\n');
  // A label on the first line has no text in front of it, which equals a signed empty body.
  if (line_feed == std::string_view::npos) return {};
  std::string_view body = before.substr(0, line_feed);
  const std::string_view trimmed = trim_end_white_space(body);
  if (trimmed.size() >= 3 && trimmed.ends_with("---")) {
    body = trimmed.substr(0, trimmed.size() - 3);
  }
  return trim_end_white_space(body);
}

}  // namespace

std::string wrap_signature_block(const AuditSignatureBlock& block, std::string_view fmt) {
  // read_signature_field finds values by these names followed by ": ", so both places must change
  // together.
  const std::string lines[] = {
      std::string(kSignatureLabel),
      "exported_at: " + block.exported_at,
      "device: " + block.device,
      "app_version: " + block.app_version,
      "records: " + std::to_string(block.records),
      "sha256: " + block.sha256,
      "hmac: " + block.hmac,
  };
  std::string out;
  if (fmt == "csv") {
    for (const std::string& line : lines) out.append("# ").append(line).append("\n");
    return out;
  }
  // The label shares its line with "<!-- ", so the line feed before it is the one signed_body cuts
  // at.
  out.append("---\n<!-- ");
  bool first = true;
  for (const std::string& line : lines) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(line);
  }
  out.append("\n-->\n");
  return out;
}

std::string format_utc_rfc3339(SystemTime at) {
  using namespace std::chrono;
  // floor rounds towards the past, so the fraction is not negative even before 1970: -0.25 s
  // becomes second -1 plus 750 ms.
  const auto seconds = floor<std::chrono::seconds>(at);
  const auto nanos = duration_cast<nanoseconds>(at - seconds).count();
  const time_t t = system_clock::to_time_t(seconds);
  struct tm utc {};
  gmtime_r(&t, &utc);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string out = head;
  char fraction[32] = "";
  // Digits come in groups of three with zeros kept: 120 ms gives ".120" and 123456 µs gives
  // ".123456". A whole second leaves the fraction empty.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000LL);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000LL);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
  }
  out.append(fraction).append("+00:00");
  return out;
}

std::string read_signature_field(std::string_view block, std::string_view name) {
  size_t start = 0;
  // The last line sets start to size + 1, which ends the loop.
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (line.starts_with('#')) line.remove_prefix(1);
    line = trim_white_space(line);
    while (line.ends_with("-->")) line.remove_suffix(3);
    line = trim_end_white_space(line);
    // An empty value does not match: "sha256: " was trimmed to "sha256:", 7 characters where 8 are
    // needed. The search then goes on to later lines.
    if (line.size() >= name.size() + 2 && line.starts_with(name) &&
        line.substr(name.size(), 2) == ": ") {
      return std::string(trim_white_space(line.substr(name.size() + 2)));
    }
  }
  return {};
}

void write_record(JsonWriter& w, const AuditVerifyResult& result) {
  w.begin_object();
  w.key("valid").boolean(result.valid);
  w.key("reason").str(result.reason);
  w.key("sha256").str(result.sha256);
  w.key("exportedAt").str(result.exported_at);
  w.key("device").str(result.device);
  // Written as text, since it is the stored line and may hold something other than a number.
  w.key("records").str(result.records);
  w.end_object();
}

Result<Json> sign_report(const std::filesystem::path& data_root, std::string_view device,
                         SystemTime now, std::string_view body, uint32_t records,
                         std::string_view fmt) {
  TESS_ASSIGN_OR_RETURN(store::AuditDigests digests,
                        store::hmac_sha256_hex(data_root, crypto::as_bytes(body)));
  AuditSignatureBlock block;
  block.exported_at = format_utc_rfc3339(now);
  block.device = std::string(device);
  block.app_version = release_stamp().version;
  block.records = records;
  // Copied, because the answer below still needs the hash; the HMAC has no further use and is
  // moved.
  block.sha256 = digests.sha256;
  block.hmac = std::move(digests.hmac);
  Json out = Json::object();
  out["block"] = wrap_signature_block(block, fmt);
  out["sha256"] = std::move(digests.sha256);
  return out;
}

Result<AuditVerifyResult> verify_report(const std::filesystem::path& data_root,
                                        std::string_view content) {
  AuditVerifyResult result;
  // The first label counts. If the body itself contains one, the text is cut there and the hash no
  // longer matches.
  const size_t label_at = content.find(kSignatureLabel);
  if (label_at == std::string_view::npos) {
    // Both early returns leave the other members empty, even if the block has a device or time
    // line.
    result.reason = kReasonNoBlock;
    return result;
  }
  // Fields are read from the label onwards only, so the body cannot supply them.
  const std::string_view block = content.substr(label_at);
  const std::string_view body = signed_body(content, label_at);
  const std::string stored_sha = read_signature_field(block, "sha256");
  const std::string stored_hmac = read_signature_field(block, "hmac");
  if (stored_sha.empty() || stored_hmac.empty()) {
    result.reason = kReasonIncomplete;
    return result;
  }
  TESS_ASSIGN_OR_RETURN(const store::AuditDigests digests,
                        store::hmac_sha256_hex(data_root, crypto::as_bytes(body)));
  // The hash goes first, so an edited body is reported as modified. An HMAC mismatch therefore
  // means that the body fits its hash but the HMAC does not fit this key.
  if (!ascii_iequals(stored_sha, digests.sha256)) {
    result.reason = kReasonHashMismatch;
  } else if (!ascii_iequals(stored_hmac, digests.hmac)) {
    result.reason = kReasonHmacMismatch;
  } else {
    result.valid = true;
  }
  // Filled in for failed checks too. The time, device and record lines are shown as found and do
  // not affect the verdict.
  result.sha256 = stored_sha;
  result.exported_at = read_signature_field(block, "exported_at");
  result.device = read_signature_field(block, "device");
  result.records = read_signature_field(block, "records");
  return result;
}

Result<Json> audit_sign_report(store::AppState& state, std::string body, uint32_t records,
                               std::string fmt) {
  // A report names the device that signed it: an installation that never signed in has no
  // id yet and gets one now. Only when no id can be written does the placeholder stand in,
  // since a signature needs no device id to hold.
  Result<std::string> device = identity::ensure_device_id(state);
  return sign_report(state.data_dir, device.ok() ? *device : identity::read_device_id(state),
                     std::chrono::system_clock::now(), body, records, fmt);
}

Result<AuditVerifyResult> audit_verify_report(store::AppState& state, std::string content) {
  return verify_report(state.data_dir, content);
}

}  // namespace tess::backup
