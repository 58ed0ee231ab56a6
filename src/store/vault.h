// The secrets vault: API keys, access keys and sign-in tokens, never kept in the database.
// Two files in the data root: "vault.key" with a random 256-bit key and "secrets.enc", a
// JSON object mapping each entry name to the base64 of nonce (12 bytes), AES-256-GCM
// ciphertext and tag. Every operation reads the files afresh; nothing stays in memory.
// Sets and deletes run one at a time, across the processes on one data root too. Values never reach
// a log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wrap/crypto/crypto.h"

namespace tess::store {

inline constexpr const char* kVaultKeyFile = "vault.key";
inline constexpr const char* kSecretsFile = "secrets.enc";
// The advisory lock that changes of the vault files hold, across processes.
inline constexpr const char* kSecretsLockFile = "secrets.enc.lock";

// The secret the gateway envelopes are sealed with. The window sets and clears it but never
// reads it back; only the gateway calls do.
inline constexpr std::string_view kPayloadSecretEntry = "payload_secret";

// Entry name -> base64 of the sealed record.
using SecretsMap = std::map<std::string, std::string>;

// The 32-byte key. Made when "vault.key" is missing; a file of another length is moved
// aside to "vault.key.invalid-<local time>" (nothing is destroyed) and replaced by a new
// key, after which the old entries give "decrypt failed". A key file that exists but cannot
// be read is an error, never replaced. The data root is created (owner-only) when missing.
Result<crypto::SecretBytes> vault_key(const std::filesystem::path& data_root);

// An empty map when "secrets.enc" is missing or blank; the parser's message when it is not
// a JSON object of texts.
Result<SecretsMap> load_secrets_file(const std::filesystem::path& data_root);
// Pretty JSON (two-space indent) written through a temporary file; the data root is not
// created here.
Status save_secrets_file(const std::filesystem::path& data_root, const SecretsMap& secrets);

// The entry's value, or nothing when there is no such entry. Errors: "secrets file
// corrupted" (a record of 12 bytes or less), "decrypt failed", the base64 decoder's and the
// UTF-8 check's messages, and those of the file system and the JSON parser.
Result<std::optional<std::string>> vault_get(const std::filesystem::path& data_root,
                                             std::string_view name);
// Adds the entry or replaces its value, with a fresh random nonce each time.
Status vault_set(const std::filesystem::path& data_root, std::string_view name,
                 std::string_view value);
// Removes the entry if present and always rewrites "secrets.enc" (so a vault without one
// gets "{}"). The key file is not touched.
Status vault_delete(const std::filesystem::path& data_root, std::string_view name);

struct AuditDigests {
  std::string sha256;  // of the message, 64 lowercase hex digits
  std::string hmac;    // HMAC-SHA256 under the audit key, 64 lowercase hex digits
};
// The two lines of an audit signature block. The audit key is derived from the vault key,
// so a new vault key makes earlier signatures fail their HMAC check.
Result<AuditDigests> hmac_sha256_hex(const std::filesystem::path& data_root,
                                     std::span<const uint8_t> message);

}  // namespace tess::store
