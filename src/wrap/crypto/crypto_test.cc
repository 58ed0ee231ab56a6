/*
 * Checks the crypto primitives against published test vectors and against altered inputs. Digests,
 * HMAC and HKDF give one fixed answer per input, so their output is compared as lowercase hex.
 * AES-GCM is also run as a round trip under random keys, where the record or key is then damaged
 * and opening must fail. Each test builds its own data, so they can run in any order.
 */
#include "wrap/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ids.h"

namespace tess::crypto {
namespace {

// Reads two digits at a time, so "0a0b" gives {10, 11}. The bound i + 1 < size drops an unpaired
// last digit, and std::stoi throws on a pair such as "zz".
std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(as_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty input has a digest of its own and must not be treated as missing.
  EXPECT_EQ(sha256_hex(as_bytes("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Blake2b512, KnownDigest) {
  EXPECT_EQ(hex_lower(blake2b512(as_bytes("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// RFC 8032, section 7.1, test 2 (a one-byte message).
TEST(Ed25519Verify, AcceptsTheRfcVectorAndNothingAltered) {
  const auto key = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const auto sig = unhex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const std::vector<uint8_t> message = {0x72};
  EXPECT_TRUE(ed25519_verify(key, message, sig));

  const std::vector<uint8_t> other_message = {0x73};
  EXPECT_FALSE(ed25519_verify(key, other_message, sig));
  auto bad_sig = sig;
  // Byte 10 lies in the first 32 bytes, the encoded point, so the scalar in the second half stays
  // well formed and the signature equation itself has to fail.
  bad_sig[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(key, message, bad_sig));
  auto bad_key = key;
  // The altered key may decode to another point or to none; both must come back as false.
  bad_key[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(bad_key, message, sig));
  // One byte short in each case: 31 of 32 for the key, 63 of 64 for the signature.
  EXPECT_FALSE(ed25519_verify(ByteView(key).first(31), message, sig));
  EXPECT_FALSE(ed25519_verify(key, message, ByteView(sig).first(63)));
}

TEST(HmacSha256, Rfc4231Vectors) {
  struct Case {
    std::vector<uint8_t> key;
    std::string message;
    const char* want;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {std::vector<uint8_t>{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output, since all share one EXPECT line.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(hmac_sha256_hex(c.key, as_bytes(c.message)), c.want);
  }
  // An empty key is a valid key (all zero after padding), not "no key".
  EXPECT_EQ(hmac_sha256_hex({}, as_bytes("")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(HkdfSha256, Rfc5869CaseOne) {
  const auto ikm = std::vector<uint8_t>(22, 0x0b);
  const auto salt = unhex("000102030405060708090a0b0c");
  const auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
  // 42 bytes take one full 32-byte expand block and 10 bytes of a second, so chaining and
  // truncation are both exercised.
  auto okm = hkdf_sha256(ikm, salt, info, 42);
  ASSERT_TRUE(okm.ok()) << okm.error().message();
  EXPECT_EQ(hex_lower(okm->view()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(HkdfSha256, Rfc5869CaseThreeWithoutSaltOrInfo) {
  auto okm = hkdf_sha256(std::vector<uint8_t>(22, 0x0b), {}, {}, 42);
  ASSERT_TRUE(okm.ok()) << okm.error().message();
  EXPECT_EQ(hex_lower(okm->view()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // 8161 bytes, one over the limit of 8160: the expand step numbers its blocks with a single byte,
  // which ends at 255.
  EXPECT_FALSE(hkdf_sha256(std::vector<uint8_t>(22, 0x0b), {}, {}, 255 * 32 + 1).ok());
}

TEST(Aes256Gcm, NistVectorsWithZeroKey) {
  const std::vector<uint8_t> key(32, 0), nonce(12, 0);
  auto empty = aes256_gcm_seal(key, nonce, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(hex_lower(*empty), "530f8afbc74536b9a963b4f1c4cb738b");  // the tag alone
  auto block = aes256_gcm_seal(key, nonce, std::vector<uint8_t>(16, 0));
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(hex_lower(*block),
            "cea7403d4d606b6e074ec5d3baf39d18"
            "d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(Aes256Gcm, OpensWhatItSealedAndNothingElse) {
  std::vector<uint8_t> key(32), nonce(12);
  ASSERT_TRUE(random_bytes(key).ok());
  ASSERT_TRUE(random_bytes(nonce).ok());
  const std::string secret = "sk-test-1234";
  auto sealed = aes256_gcm_seal(key, nonce, as_bytes(secret));
  ASSERT_TRUE(sealed.ok());
  // 12 bytes of text and 16 of tag give 28; GCM adds no padding.
  ASSERT_EQ(sealed->size(), secret.size() + kGcmTagSize);
  auto opened = aes256_gcm_open(key, nonce, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), secret);

  std::vector<uint8_t> other_key = key;
  other_key[0] ^= 1;
  std::vector<uint8_t> flipped = *sealed;
  // Index 3 falls within the 12 ciphertext bytes, so the stored tag is intact but no longer
  // matches.
  flipped[3] ^= 0x80;
  // 27 bytes are still longer than a tag, so only verification can reveal the loss.
  std::vector<uint8_t> truncated(sealed->begin(), sealed->end() - 1);
  // With 5 bytes, computing size minus tag size in size_t would wrap around, so the length must be
  // checked first.
  std::vector<uint8_t> too_short(sealed->begin(), sealed->begin() + 5);
  struct Case {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> record;
  };
  const Case cases[] = {
      {"other key", other_key, *sealed},
      {"altered ciphertext", key, flipped},
      {"truncated tag", key, truncated},
      {"shorter than a tag", key, too_short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = aes256_gcm_open(c.key, nonce, c.record);
    ASSERT_FALSE(bad.ok());
    // The same text for all four cases keeps a wrong key indistinguishable from a damaged record.
    EXPECT_EQ(bad.error().message(), "decrypt failed");
  }
}

TEST(Aes256Gcm, RejectsBadKeyAndNonceSizes) {
  EXPECT_FALSE(aes256_gcm_seal(std::vector<uint8_t>(31), std::vector<uint8_t>(12), {}).ok());
  // GCM itself allows a 16-byte nonce, but this interface takes 12 bytes only.
  EXPECT_FALSE(aes256_gcm_seal(std::vector<uint8_t>(32), std::vector<uint8_t>(16), {}).ok());
}

TEST(SecretBytes, CopiesAndMovesKeepTheBytes) {
  SecretBytes a(std::vector<uint8_t>{1, 2, 3});
  SecretBytes b = a;
  SecretBytes c = std::move(a);
  EXPECT_EQ(b, c);
  EXPECT_EQ(c.size(), 3u);
}

TEST(RandomBytes, FillsTheBuffer) {
  std::vector<uint8_t> a(32, 0), b(32, 0);
  ASSERT_TRUE(random_bytes(a).ok());
  ASSERT_TRUE(random_bytes(b).ok());
  // Buffers left at zero would compare equal; two random 32-byte draws practically never do.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tess::crypto
