// Cryptographic primitives over OpenSSL 3: SHA-256, BLAKE2b-512, HMAC-SHA256, HKDF-SHA256,
// AES-256-GCM, Ed25519 signature checks and random bytes from the library's generator.
// libcrypto is loaded by the first primitive that needs it. Key material held here is wiped
// when it goes away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::crypto {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kAes256KeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
inline constexpr size_t kBlake2b512Size = 64;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

using Sha256Digest = std::array<uint8_t, kSha256Size>;
using Blake2b512Digest = std::array<uint8_t, kBlake2b512Size>;
using ByteView = std::span<const uint8_t>;

// Overwrites the bytes so the compiler cannot drop the store.
void cleanse(std::span<uint8_t> bytes);

// A byte buffer for keys and derived secrets, wiped when destroyed or overwritten.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  size_t size() const { return bytes_.size(); }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::span<uint8_t> span() { return bytes_; }
  ByteView view() const { return bytes_; }
  bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// These digests cannot fail short of OpenSSL running out of memory or libcrypto missing,
// either of which ends the process with a line on standard error, as a failed allocation
// would.
Sha256Digest sha256(ByteView data);
inline Sha256Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }
// Lowercase hex of the SHA-256 digest.
std::string sha256_hex(ByteView data);
// Unkeyed BLAKE2b with its full 64-byte output.
Blake2b512Digest blake2b512(ByteView data);
// RFC 2104 HMAC with SHA-256; any key length.
Sha256Digest hmac_sha256(ByteView key, ByteView message);
std::string hmac_sha256_hex(ByteView key, ByteView message);

// RFC 5869 extract-and-expand; `length` at most 255 * 32 bytes.
Result<SecretBytes> hkdf_sha256(ByteView input_key, ByteView salt, ByteView info, size_t length);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag: the result is the ciphertext followed
// by the tag. A nonce must never be used twice with the same key.
Result<std::vector<uint8_t>> aes256_gcm_seal(ByteView key, ByteView nonce, ByteView plaintext,
                                             ByteView aad = {});
// The plaintext, or "decrypt failed" when the tag does not verify (another key, an altered
// or truncated record).
Result<std::vector<uint8_t>> aes256_gcm_open(ByteView key, ByteView nonce,
                                             ByteView ciphertext_and_tag, ByteView aad = {});

// Whether `signature` is a valid pure Ed25519 (RFC 8032) signature of `message` by
// `public_key`. A key or signature of the wrong length is false, not an error.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

// Fills `out` from OpenSSL's generator. Like every primitive here that returns a Result, it
// fails with "crypto_unavailable: libcrypto.so.3 could not be loaded: ..." without libcrypto.
Status random_bytes(std::span<uint8_t> out);

}  // namespace tess::crypto
