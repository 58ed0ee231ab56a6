// Signature blocks of audit reports. A report is saved as its text, one line feed and a
// block of seven lines opened by "TESSALOOM-SIGNATURE-V1"; the block carries the SHA-256
// of the text and its HMAC under a key derived from this installation's vault key, so only
// the installation that signed a report can confirm it. The other lines are not covered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/json_writer.h"
#include "base/time.h"
#include "store/app_state_fwd.h"

namespace tess::backup {

inline constexpr std::string_view kSignatureLabel = "TESSALOOM-SIGNATURE-V1";

inline constexpr std::string_view kReasonNoBlock =
    "Signature block not found; this file is not a signed export report";
inline constexpr std::string_view kReasonIncomplete =
    "Incomplete signature block: sha256 or hmac field is missing";
inline constexpr std::string_view kReasonHashMismatch =
    "Content hash mismatch: the file has been modified";
inline constexpr std::string_view kReasonHmacMismatch =
    "Signature mismatch: not exported on this device, or the signature was forged";

// The six values after the label, in line order.
struct AuditSignatureBlock {
  std::string exported_at;
  std::string device;
  std::string app_version;
  uint32_t records = 0;
  std::string sha256;
  std::string hmac;
};

// fmt exactly "csv": seven "# " comment lines, each ending in a line feed. Anything else:
// "---\n<!-- " + the seven lines joined by line feeds + "\n-->\n".
std::string wrap_signature_block(const AuditSignatureBlock& block, std::string_view fmt);

// RFC 3339 in UTC with the offset "+00:00" and none, 3, 6 or 9 fraction digits, as few
// as the value needs.
std::string format_utc_rfc3339(SystemTime at);

// The value of "name: value" in the block text: each line with leading "#", surrounding
// white space and trailing "-->" removed; the first line that then starts with the name and
// ": " gives the rest, trimmed. The empty text when no line does.
std::string read_signature_field(std::string_view block, std::string_view name);

struct AuditVerifyResult {
  bool valid = false;
  std::string reason;       // empty when valid
  std::string sha256;       // the block's "sha256" line as stored
  std::string exported_at;  // the block's lines as stored; empty when absent
  std::string device;
  std::string records;
};

// {valid, reason, sha256, exportedAt, device, records}, in that order.
void write_record(JsonWriter& w, const AuditVerifyResult& result);

// Signing with the data root's key, the given device id and time. Errors: the vault key
// loader's text.
Result<Json> sign_report(const std::filesystem::path& data_root, std::string_view device,
                         SystemTime now, std::string_view body, uint32_t records,
                         std::string_view fmt);
// Verification against the data root's key. A failed check is a result, not an error; only
// a key that cannot be obtained fails.
Result<AuditVerifyResult> verify_report(const std::filesystem::path& data_root,
                                        std::string_view content);

// The commands. audit_sign_report answers {block, sha256}.
Result<Json> audit_sign_report(store::AppState& state, std::string body, uint32_t records,
                               std::string fmt);
Result<AuditVerifyResult> audit_verify_report(store::AppState& state, std::string content);

}  // namespace tess::backup
