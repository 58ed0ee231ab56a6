/*
 * Encrypts a JSON body for the gateway and wraps it as {"encrypted":{data, iv, tag, v}}. A key is
 * derived from the payload secret with HKDF-SHA256, then the serialised body is sealed with
 * AES-256-GCM under a new nonce. Ciphertext, nonce and tag are base64url text in the result. A
 * failure at either crypto step returns an error and no envelope.
 */
#include "llm/gateway_envelope.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/ids.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"

namespace tess::llm {
namespace {

// The first 12 bytes of a fresh version-4 UUID, parsed back from its text.
std::array<uint8_t, crypto::kGcmNonceSize> uuid_nonce() {
  const std::string hex = random_uuid_simple();
  std::array<uint8_t, crypto::kGcmNonceSize> nonce{};
  auto nibble = [](char c) -> uint8_t {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  for (size_t i = 0; i < nonce.size(); ++i) {
    // Two hex digits make one byte, so 12 bytes use the first 24 characters: "3c" gives 3 << 4 |
    // 12 = 60. The nibble helper handles lower-case digits only.
    nonce[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return nonce;
}

Error encrypt_failed(std::string_view detail) {
  return Error::coded("envelope_encrypt_failed", detail);
}

}  // namespace

Result<Json> seal_gateway_payload(std::string_view payload_secret, const Json& body) {
  if (payload_secret.empty()) {
    return Error::coded("payload_secret_missing",
                        "Enter the gateway payload secret in Model Settings");
  }
  Result<crypto::SecretBytes> key =
      crypto::hkdf_sha256(crypto::as_bytes(payload_secret), crypto::as_bytes(kEnvelopeLabel),
                          crypto::as_bytes(kEnvelopeContext), crypto::kAes256KeySize);
  if (!key.ok()) return encrypt_failed(key.error().message());

  // The same secret gives the same key on every call, and GCM must not reuse a nonce under one
  // key, so each call needs a new one.
  const auto nonce = uuid_nonce();
  const std::string plaintext = json_text(body);
  Result<std::vector<uint8_t>> sealed = crypto::aes256_gcm_seal(
      key->view(), nonce, crypto::as_bytes(plaintext), crypto::as_bytes(kEnvelopeLabel));
  if (!sealed.ok()) return encrypt_failed(sealed.error().message());

  const std::span<const uint8_t> all(*sealed);
  // The tag is the tail of the sealed bytes and is split off here. Both spans point into sealed,
  // which must stay alive until they are encoded.
  const auto cipher = all.first(all.size() - crypto::kGcmTagSize);
  const auto tag = all.last(crypto::kGcmTagSize);
  Json inner = Json::object();
  inner["data"] = crypto::base64url_encode(cipher);
  inner["iv"] = crypto::base64url_encode(nonce);
  inner["tag"] = crypto::base64url_encode(tag);
  inner["v"] = kEnvelopeVersion;
  Json envelope = Json::object();
  envelope["encrypted"] = std::move(inner);
  return envelope;
}

}  // namespace tess::llm
