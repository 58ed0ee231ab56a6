/*
 * Runs the parsers and the verifier against keys and signatures made by the minisign program, so
 * the two must agree on the format. The fixture makes a fresh key pair and a small file in a
 * temporary folder for each test that uses it, and the tests sign that file on demand. Changed
 * data, a swapped key and an edited comment then show that each check of the verifier refuses by
 * itself. Plain tests without the fixture cover the key id text and malformed input.
 */
#include "platform/updater/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/updater/testing/release_fixture.h"

namespace tess::platform::updater {
namespace {

namespace fixture = testing;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = fixture::make_key_pair(dir_.path(), "release");
    // make_key_pair returns an empty pair when the command fails, so a missing minisign program
    // stops the test here and not in a later parse.
    ASSERT_FALSE(key_.pubkey.empty()) << "minisign could not make a key pair";
    file_ = dir_.path() / "tessaloom-0.1.20.tar.gz";
    fixture::write_file(file_, "release bytes");
  }
  // The signature file that minisign wrote for `file_`.
  std::string signature_text(bool legacy) {
    // sign_file returns Base64, while the parser takes the file's own text, so that text is read
    // back from disk. A second call signs again to the same path.
    fixture::sign_file(key_, file_, legacy);
    return fixture::read_file(file_.string() + ".minisig");
  }

  fixture::TempDir dir_;
  fixture::KeyPair key_;
  std::filesystem::path file_;
};

TEST_F(MinisignTest, VerifiesWhatMinisignSignsInBothForms) {
  Result<MinisignKey> key = parse_minisign_key(key_.pubkey);
  ASSERT_TRUE(key.ok()) << key.error().message();
  // The key file's comment names the same key id.
  EXPECT_NE(fixture::read_file(dir_.path() / "release.pub").find(key_id_text(key->key_id)),
            std::string::npos);
  const std::string data = "release bytes";
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    Result<MinisignSignature> sig = parse_minisign_signature(signature_text(legacy));
    ASSERT_TRUE(sig.ok()) << sig.error().message();
    // The legacy form signs the file itself ("Ed"); the other signs its hash ("ED").
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_NE(sig->trusted_comment.find("file:tessaloom-0.1.20.tar.gz"), std::string::npos);
    EXPECT_TRUE(verify_minisign(*key, *sig, crypto::as_bytes(data)).ok());
    // Same length with only the last byte changed, so the refusal comes from the signature and not
    // from a size.
    EXPECT_FALSE(verify_minisign(*key, *sig, crypto::as_bytes("release bytez")).ok());
  }
}

// minisign writes the id with "%" PRIX64: no leading zeros, which one key id in sixteen has.
TEST(MinisignKeyId, ReadsAsMinisignPrintsIt) {
  // The bytes run from lowest to highest: 0xEF comes first in the array and last in the text. The
  // second case loses one leading zero, the third fourteen, and the last keeps a single digit.
  const struct {
    std::array<uint8_t, 8> id;
    const char* want;
  } cases[] = {
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0xF1}, "F123456789ABCDEF"},
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, "123456789ABCDEF"},
      {{0x10, 0, 0, 0, 0, 0, 0, 0}, "10"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.want);
}

TEST_F(MinisignTest, RefusesAnotherKeyAndAnAlteredTrustedComment) {
  const MinisignKey key = parse_minisign_key(key_.pubkey).value();
  const std::string text = signature_text(false);
  const std::string data = "release bytes";

  const fixture::KeyPair other_pair = fixture::make_key_pair(dir_.path(), "other");
  Status other = verify_minisign(parse_minisign_key(other_pair.pubkey).value(),
                                 parse_minisign_signature(text).value(), crypto::as_bytes(data));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code(), "signature_invalid");
  EXPECT_NE(other.error().message().find(key_id_text(key.key_id)), std::string::npos);

  // The same key id with another key: the id matches, the signature does not.
  MinisignKey forged = parse_minisign_key(other_pair.pubkey).value();
  // With the ids made equal, the id comparison passes and the signature check itself has to
  // refuse.
  forged.key_id = key.key_id;
  EXPECT_FALSE(
      verify_minisign(forged, parse_minisign_signature(text).value(), crypto::as_bytes(data)).ok());

  std::string altered = text;
  // Both strings have 21 characters and the Base64 lines stay untouched. The file signature
  // therefore still holds, and only the global signature can fail, which the message test below
  // confirms.
  altered.replace(altered.find("file:tessaloom-0.1.20"), 21, "file:tessaloom-0.1.21");
  Status comment =
      verify_minisign(key, parse_minisign_signature(altered).value(), crypto::as_bytes(data));
  ASSERT_FALSE(comment.ok());
  EXPECT_NE(comment.error().message().find("trusted comment"), std::string::npos);
}

TEST(MinisignParse, RefusesMalformedKeysAndSignatures) {
  // The last key has the right two lines, but its second decodes to two bytes where 42 are needed.
  for (const std::string& bad :
       {std::string(), std::string("not base64!"), fixture::base64_of("one line only\n"),
        fixture::base64_of("untrusted comment: x\nRWQ=\n")}) {
    SCOPED_TRACE(bad);
    Result<MinisignKey> key = parse_minisign_key(bad);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().code(), "key_invalid");
  }
  // These fail in turn on the line count, on the missing comment prefixes, and on a signature line
  // of two bytes where 74 are needed; the third never reaches its global signature.
  for (const std::string& bad :
       {std::string("untrusted comment: x\n"), std::string("a\nb\nc\nd\n"),
        std::string("untrusted comment: x\nRWQ=\ntrusted comment: y\nAAAA\n")}) {
    SCOPED_TRACE(bad);
    Result<MinisignSignature> sig = parse_minisign_signature(bad);
    ASSERT_FALSE(sig.ok());
    EXPECT_EQ(sig.error().code(), "signature_invalid");
  }
}

}  // namespace
}  // namespace tess::platform::updater
