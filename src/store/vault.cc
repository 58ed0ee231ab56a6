/*
 * Keeps named secrets encrypted on disk under one key file and derives the digests for audit
 * signatures from that same key. A read fetches the key, loads the JSON map and opens one record.
 * A change takes the process mutex first and the file lock second, then holds both through load,
 * change and save, so that no other writer's entry is lost. A valid key is read without either
 * lock; making or replacing one happens under both.
 */
#include "store/vault.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/diag.h"
#include "base/fd.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "store/file_io.h"
#include "wrap/crypto/base64.h"

namespace tess::store {
namespace {

namespace fs = std::filesystem;

// Fixed forever: changing either makes every stored key or audit signature unreadable.
constexpr std::string_view kVaultLabel = "tessaloom-vault-v1";
constexpr std::string_view kAuditLabel = "tessaloom-audit-sign-v1";
// Catches an edit that changes the length of a label when compiling; an edit that keeps the length
// passes.
static_assert(kVaultLabel.size() == 18 && kAuditLabel.size() == 23);

constexpr size_t kKeySize = crypto::kAes256KeySize;
constexpr size_t kNonceSize = crypto::kGcmNonceSize;

// Sets, deletes and the making of a key are load-change-save sequences on files shared by
// the whole process; this lock runs them one at a time.
std::mutex& vault_write_mutex() {
  static std::mutex mu;
  return mu;
}

Error errno_error(int err) {
  return Error::text(std::error_code(err, std::generic_category()).message());
}

// What was found at the key path. The key is filled only for kValid; the length stays 0 for
// kMissing and otherwise holds the size that was seen.
struct KeyFile {
  enum Kind { kValid, kMissing, kWrongLength } kind = kMissing;
  crypto::SecretBytes key;
  uint64_t length = 0;
};

Result<KeyFile> read_key_file(const fs::path& path) {
  KeyFile out;
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a path that does not exist counts as missing. Any other failure, such as denied
    // permission, is returned as an error, so the caller does not go on to make a new key over one
    // it could not read.
    if (errno == ENOENT) return out;
    return errno_error(errno);
  }
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) return errno_error(errno);
  // Opening a directory read-only succeeds on Linux, so the type has to be checked on the
  // descriptor.
  if (!S_ISREG(st.st_mode)) return Error::text("vault.key is not a regular file");
  out.length = static_cast<uint64_t>(st.st_size);
  if (out.length != kKeySize) {
    out.kind = KeyFile::kWrongLength;
    return out;
  }
  crypto::SecretBytes key(kKeySize);
  size_t got = 0;
  // A read may return fewer bytes than asked for or be interrupted by a signal, so it is repeated
  // until 32 bytes are in or the file ends.
  while (got < kKeySize) {
    const ssize_t n = ::read(fd.get(), key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kKeySize) {
    out.kind = KeyFile::kWrongLength;  // shrank while being read
    out.length = got;
    return out;
  }
  out.kind = KeyFile::kValid;
  out.key = std::move(key);
  return out;
}

// Keeps an unreadable key beside the new one instead of destroying it.
Status move_key_aside(const fs::path& key_path, uint64_t length) {
  std::string stamp = now_iso();
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  const std::string base = std::string(kVaultKeyFile) + ".invalid-" + stamp;
  fs::path aside = key_path.parent_path() / base;
  // The first attempt uses the plain time-stamped name. Up to three more add eight random
  // characters to that same base, so suffixes do not pile up when a name is taken.
  for (int attempt = 0; attempt < 4; ++attempt) {
    TESS_ASSIGN_OR_RETURN(const bool moved, rename_no_replace(key_path, aside));
    if (moved) {
      diag("vault", "vault.key held " + std::to_string(length) +
                        " bytes instead of 32; moved it to " + aside.filename().string() +
                        " and made a new key");
      return ok_status();
    }
    aside = key_path.parent_path() / (base + "-" + random_uuid_simple().substr(0, 8));
  }
  return Error::text("vault.key could not be moved aside");
}

// The key as vault_key gives it; the caller holds vault_write_mutex().
Result<crypto::SecretBytes> key_with_lock_held(const fs::path& data_root) {
  const fs::path key_path = data_root / kVaultKeyFile;
  // Read again although vault_key has just done so: another thread or process may have made the
  // key while this one waited for the locks, and that key must be used.
  TESS_ASSIGN_OR_RETURN(KeyFile file, read_key_file(key_path));
  if (file.kind == KeyFile::kValid) return std::move(file.key);
  // Once the old file is moved, the path is free for the exclusive write below. If the move fails,
  // no key is made.
  if (file.kind == KeyFile::kWrongLength) TESS_TRY(move_key_aside(key_path, file.length));

  const std::string seed = random_uuid() + std::string(kVaultLabel);
  crypto::Sha256Digest digest = crypto::sha256(seed);
  crypto::SecretBytes key(digest);
  crypto::cleanse(digest);

  TESS_TRY(create_private_dirs(data_root));
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  // The exclusive write never replaces a key that is already there. Replacing it would leave
  // records sealed under that key impossible to open.
  TESS_ASSIGN_OR_RETURN(const bool created, write_file_exclusive(key_path, bytes));
  if (created) return key;
  // Another process made one in the meantime: that key is the one in use.
  TESS_ASSIGN_OR_RETURN(KeyFile theirs, read_key_file(key_path));
  if (theirs.kind != KeyFile::kValid) return Error::text("vault.key changed while being made");
  return std::move(theirs.key);
}

// Held around every change of the vault files. The mutex above orders the threads of this
// process; another process on the same data root (a second start that found no running
// instance, a tool) reads and writes the same files, so the change also holds an advisory
// lock on "secrets.enc.lock" beside them. Released with the descriptor.
Result<Fd> lock_vault_files(const fs::path& data_root) {
  // The lock file lives in the data root, so the directory must exist before it can be opened.
  TESS_TRY(create_private_dirs(data_root));
  const fs::path path = data_root / kSecretsLockFile;
  // Close-on-exec matters here: a program started by this process would otherwise inherit the
  // descriptor and could keep the lock held after this change is over.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return errno_error(errno);
  // Waits without a time limit until the other holder lets go; a signal only restarts the wait.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno_error(errno);
  }
  // The caller must keep this in a named variable to the end of its change, since the lock goes
  // with it.
  return fd;
}

Error invalid_type(std::string_view what) {
  return Error::text("invalid type: " + std::string(what));
}

}  // namespace

Result<crypto::SecretBytes> vault_key(const fs::path& data_root) {
  TESS_ASSIGN_OR_RETURN(KeyFile file, read_key_file(data_root / kVaultKeyFile));
  if (file.kind == KeyFile::kValid) return std::move(file.key);
  // The mutex comes before the file lock here, in vault_set and in vault_delete; a new caller must
  // keep that order, or two threads could each wait for the other.
  std::lock_guard lock(vault_write_mutex());
  TESS_ASSIGN_OR_RETURN(const Fd file_lock, lock_vault_files(data_root));
  return key_with_lock_held(data_root);
}

Result<SecretsMap> load_secrets_file(const fs::path& data_root) {
  const fs::path path = data_root / kSecretsFile;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return SecretsMap{};
  TESS_ASSIGN_OR_RETURN(const std::string text, read_whole_file(path));
  // Checked before parsing, so that damaged bytes give this message and not one from the parser.
  if (utf8_error_offset(text)) return Error::text("stream did not contain valid UTF-8");
  if (trim_white_space(text).empty()) return SecretsMap{};
  TESS_ASSIGN_OR_RETURN(const Json parsed, parse_json(text));
  if (!parsed.is_object()) return invalid_type("expected a JSON object of texts");
  SecretsMap secrets;
  for (const auto& [name, value] : parsed.items()) {
    if (!value.is_string()) return invalid_type("entry \"" + name + "\" is not a text");
    secrets.emplace(name, value.get<std::string>());
  }
  return secrets;
}

Status save_secrets_file(const fs::path& data_root, const SecretsMap& secrets) {
  std::string text;
  // The JSON library reports trouble by throwing. The whole text is built before anything is
  // written, so such an error leaves the old file as it was.
  try {
    Json object = Json::object();
    for (const auto& [name, value] : secrets) object[name] = value;
    text = object.dump(2);
  } catch (const Json::exception& e) {
    return Error::text(e.what());
  }
  return write_file_replacing(data_root / kSecretsFile, text);
}

Result<std::optional<std::string>> vault_get(const fs::path& data_root, std::string_view name) {
  // The key comes first, so even a lookup in an empty vault makes the key file.
  TESS_ASSIGN_OR_RETURN(const crypto::SecretBytes key, vault_key(data_root));
  TESS_ASSIGN_OR_RETURN(const SecretsMap secrets, load_secrets_file(data_root));
  const auto it = secrets.find(std::string(name));
  if (it == secrets.end()) return std::optional<std::string>();
  TESS_ASSIGN_OR_RETURN(const std::vector<uint8_t> record, crypto::base64_decode(it->second));
  // A record of 12 bytes holds a nonce and nothing to open. One of 13 passes this check and is
  // refused by the decryption instead.
  if (record.size() <= kNonceSize) return Error::text("secrets file corrupted");
  const crypto::ByteView all(record);
  TESS_ASSIGN_OR_RETURN(
      std::vector<uint8_t> plain,
      crypto::aes256_gcm_open(key.view(), all.first(kNonceSize), all.subspan(kNonceSize)));
  std::string value(plain.begin(), plain.end());
  crypto::cleanse(plain);
  if (auto bad = utf8_error_offset(value)) {
    return Error::text("invalid utf-8 sequence from index " + std::to_string(*bad));
  }
  return std::optional<std::string>(std::move(value));
}

Status vault_set(const fs::path& data_root, std::string_view name, std::string_view value) {
  std::lock_guard lock(vault_write_mutex());
  TESS_ASSIGN_OR_RETURN(const Fd file_lock, lock_vault_files(data_root));
  // Calling vault_key here could lock the mutex a second time in the same thread when the key has
  // to be made, which std::mutex does not allow.
  TESS_ASSIGN_OR_RETURN(const crypto::SecretBytes key, key_with_lock_held(data_root));
  // The record starts as the nonce alone; the ciphertext and tag are appended to it, which is the
  // layout vault_get splits at byte 12.
  std::vector<uint8_t> record(kNonceSize);
  TESS_TRY(crypto::random_bytes(record));
  TESS_ASSIGN_OR_RETURN(const std::vector<uint8_t> sealed,
                        crypto::aes256_gcm_seal(key.view(), record, crypto::as_bytes(value)));
  record.insert(record.end(), sealed.begin(), sealed.end());
  // Loaded while both locks are held, so the map includes every earlier change. A file that cannot
  // be parsed ends the call here, before the save could replace it.
  TESS_ASSIGN_OR_RETURN(SecretsMap secrets, load_secrets_file(data_root));
  secrets[std::string(name)] = crypto::base64_encode(record);
  return save_secrets_file(data_root, secrets);
}

Status vault_delete(const fs::path& data_root, std::string_view name) {
  std::lock_guard lock(vault_write_mutex());
  TESS_ASSIGN_OR_RETURN(const Fd file_lock, lock_vault_files(data_root));
  TESS_ASSIGN_OR_RETURN(SecretsMap secrets, load_secrets_file(data_root));
  // Erasing a name that is not there does nothing, and the file is still rewritten.
  secrets.erase(std::string(name));
  return save_secrets_file(data_root, secrets);
}

Result<AuditDigests> hmac_sha256_hex(const fs::path& data_root, std::span<const uint8_t> message) {
  TESS_ASSIGN_OR_RETURN(const crypto::SecretBytes key, vault_key(data_root));
  std::vector<uint8_t> material(key.view().begin(), key.view().end());
  material.insert(material.end(), kAuditLabel.begin(), kAuditLabel.end());
  // The audit key is the SHA-256 of the 32 key bytes followed by the 23 label bytes, so the HMAC
  // does not use the vault key directly.
  crypto::Sha256Digest audit_key = crypto::sha256(material);
  crypto::cleanse(material);
  AuditDigests out;
  out.sha256 = crypto::sha256_hex(message);
  out.hmac = crypto::hmac_sha256_hex(audit_key, message);
  crypto::cleanse(audit_key);
  return out;
}

}  // namespace tess::store
