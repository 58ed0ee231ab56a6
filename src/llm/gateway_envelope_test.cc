/*
 * Checks the envelope from the receiving side: a helper derives the key again from the secret and
 * the two labels, joins ciphertext and tag, and opens them. The tests then compare the plaintext,
 * the text lengths and the effect of a wrong secret or a changed member. Failures inside the
 * helpers are reported as test failures, while a failed opening comes back as a result, because
 * some tests expect it.
 */
#include "llm/gateway_envelope.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "wrap/crypto/base64.h"
#include "wrap/crypto/crypto.h"

namespace tess::llm {
namespace {

// Restores the standard alphabet and the stripped padding before decoding: a tag of 22 characters
// gets two "=" to make 24, which decode to 16 bytes. A text that does not decode fails the test
// and gives an empty vector.
std::vector<uint8_t> base64url_decode(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text.push_back('=');
  Result<std::vector<uint8_t>> bytes = crypto::base64_decode(text);
  EXPECT_TRUE(bytes.ok()) << text;
  return bytes.ok() ? *bytes : std::vector<uint8_t>();
}

// Opens an envelope the way the gateway does.
Result<std::vector<uint8_t>> open(const Json& envelope, std::string_view secret) {
  const Json& inner = envelope.at("encrypted");
  // The 32 bytes are the key length of AES-256. The label is used here and again as additional
  // data in the opening, so a change to it on one side breaks both steps.
  Result<crypto::SecretBytes> key =
      crypto::hkdf_sha256(crypto::as_bytes(secret), crypto::as_bytes(kEnvelopeLabel),
                          crypto::as_bytes(kEnvelopeContext), 32);
  EXPECT_TRUE(key.ok());
  std::vector<uint8_t> sealed = base64url_decode(inner.at("data").get<std::string>());
  const std::vector<uint8_t> tag = base64url_decode(inner.at("tag").get<std::string>());
  // The opening takes ciphertext and tag as one run of bytes with the tag last, while the envelope
  // carries them apart.
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  const std::vector<uint8_t> iv = base64url_decode(inner.at("iv").get<std::string>());
  return crypto::aes256_gcm_open(key->view(), iv, sealed, crypto::as_bytes(kEnvelopeLabel));
}

TEST(GatewayEnvelope, LabelsHaveTheirFixedForm) {
  EXPECT_EQ(kEnvelopeLabel.size(), 18u);
  EXPECT_EQ(kEnvelopeContext.size(), 4u);
}

TEST(GatewayEnvelope, OpensToTheCompactBodyWithSortedKeys) {
  const Json body = {{"stream", true}, {"model", "m"}, {"max_tokens", 5}};
  Result<Json> envelope = seal_gateway_payload("secret one", body);
  ASSERT_TRUE(envelope.ok()) << envelope.error().message();
  ASSERT_EQ(envelope->size(), 1u);
  const Json& inner = envelope->at("encrypted");
  EXPECT_EQ(inner.at("v"), 1);
  EXPECT_EQ(inner.size(), 4u);
  // Unpadded base64 holds 6 bits per character: a 12-byte nonce gives exactly 16 characters, and
  // the 128 bits of the tag need 22.
  EXPECT_EQ(inner.at("iv").get<std::string>().size(), 16u);
  EXPECT_EQ(inner.at("tag").get<std::string>().size(), 22u);

  Result<std::vector<uint8_t>> plain = open(*envelope, "secret one");
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(std::string(plain->begin(), plain->end()),
            R"({"max_tokens":5,"model":"m","stream":true})");
  // GCM authenticates, so a wrong key gives an error and not a garbled plaintext.
  EXPECT_FALSE(open(*envelope, "secret two").ok());

  // The nonce is the head of a version-4 UUID: version nibble and variant bits.
  const std::vector<uint8_t> iv = base64url_decode(inner.at("iv").get<std::string>());
  EXPECT_EQ(iv[6] >> 4, 4);
  EXPECT_EQ(iv[8] >> 6, 2);
}

TEST(GatewayEnvelope, TamperingAnyPartFailsTheOpening) {
  Result<Json> envelope = seal_gateway_payload("s", Json{{"a", "some text"}});
  ASSERT_TRUE(envelope.ok());
  for (const char* member : {"data", "iv", "tag"}) {
    SCOPED_TRACE(member);
    Json changed = *envelope;
    std::string text = changed["encrypted"][member].get<std::string>();
    // An 'A' becomes 'B' and anything else becomes 'A', so the text is sure to change. The first
    // character carries the top six bits of the first byte, so the decoded bytes change too; the
    // last one may carry unused bits.
    text[0] = text[0] == 'A' ? 'B' : 'A';
    changed["encrypted"][member] = text;
    EXPECT_FALSE(open(changed, "s").ok());
  }
}

TEST(GatewayEnvelope, DataLengthFollowsThePlaintextAndIsUrlSafe) {
  Result<Json> empty = seal_gateway_payload("s", Json::object());  // "{}": 2 bytes
  ASSERT_TRUE(empty.ok());
  // GCM adds no padding, so 2 bytes stay 2 bytes, and their 16 bits need 3 characters.
  EXPECT_EQ(empty->at("encrypted").at("data").get<std::string>().size(), 3u);

  // The long value gives a ciphertext of 308 bytes, enough for "+" or "/" to turn up if the
  // standard alphabet were used.
  Result<Json> a = seal_gateway_payload("s", Json{{"k", std::string(300, 'x')}});
  Result<Json> b = seal_gateway_payload("s", Json{{"k", std::string(300, 'x')}});
  ASSERT_TRUE(a.ok() && b.ok());
  // The same secret derives the same key each time, so only a fresh nonce keeps two equal bodies
  // from sealing to the same data; GCM must not reuse a nonce under one key.
  EXPECT_NE(a->at("encrypted").at("iv"), b->at("encrypted").at("iv"));
  EXPECT_NE(a->at("encrypted").at("data"), b->at("encrypted").at("data"));
  for (const Json* e : {&*a, &*b}) {
    for (const char* member : {"data", "iv", "tag"}) {
      const std::string text = e->at("encrypted").at(member).get<std::string>();
      EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    }
  }
}

TEST(GatewayEnvelope, NoSecretAtAllIsRefused) {
  Result<Json> envelope = seal_gateway_payload("", Json::object());
  ASSERT_FALSE(envelope.ok());
  EXPECT_EQ(envelope.error().message(),
            "payload_secret_missing: Enter the gateway payload secret in Model Settings");
}

}  // namespace
}  // namespace tess::llm
