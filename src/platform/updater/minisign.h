// Minisign public keys and signatures, checked with Ed25519. A public key file is a comment
// line and the Base64 of "Ed", the 8-byte key id and the 32-byte key. A signature file is
// four lines: an untrusted comment, the Base64 of the algorithm ("Ed": Ed25519 over the
// file; "ED": over the file's BLAKE2b-512 hash), the key id and the 64-byte signature, then
// "trusted comment: " with its text, and the Base64 of the global signature over the
// signature bytes followed by the trusted comment text.
//
// Error codes: "key_invalid" (the key cannot be decoded), "signature_invalid" (the
// signature cannot be decoded, was made by another key, or does not verify).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::platform::updater {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// `base64_file`: the Base64 of the whole key file, as the build setting holds it.
Result<MinisignKey> parse_minisign_key(std::string_view base64_file);
// `text`: the signature file itself.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The key id as minisign prints it in its key and signature comments: the little-endian
// number in uppercase hex without leading zeros ("%" PRIX64), so an id whose first digit
// is 0 reads the same here as there.
std::string key_id_text(const std::array<uint8_t, 8>& id);

// Checks the key id, the file signature and the global signature over the trusted comment.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const uint8_t> data);

}  // namespace tess::platform::updater
