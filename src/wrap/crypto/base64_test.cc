/*
 * Pins both base64 forms with known text pairs and with malformed input whose exact error message
 * is expected. Encoding and decoding are checked against fixed strings, not just against each
 * other, so a matching mistake in both would still show. The rejection tables also fix which error
 * wins when a text has more than one fault.
 */
#include "wrap/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::crypto {
namespace {

// Folds the bytes or the error into one string, so a single expected column can describe both
// outcomes.
std::string decode_text(std::string_view in) {
  auto bytes = base64_decode(in);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end())
                    : "error: " + bytes.error().message();
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string plain = c.plain;
    EXPECT_EQ(base64_encode({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()}),
              c.encoded);
    EXPECT_EQ(decode_text(c.encoded), plain);
  }
  // These bits split into 62, 63 and 60, which reaches the two symbols that differ between the
  // alphabets.
  const uint8_t high[] = {0xfb, 0xff};
  EXPECT_EQ(base64_encode(high), "+/8=");
}

TEST(Base64, DecodingAcceptsOnlyCanonicalText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The length is checked before the symbols, so the line break in the third case is reported as a
  // bad length. The space and "-" cases have four characters and get as far as the symbol lookup.
  // In "Zm9=" the "9" is 61, whose low two bits 01 belong to no byte.
  const Case cases[] = {
      {"Zg", "error: Invalid input length."},
      {"Zg=", "error: Invalid input length."},
      {"Zm9v\n", "error: Invalid input length."},
      {"Zm 9", "error: Invalid symbol 32, offset 2."},
      {"Zm-v", "error: Invalid symbol 45, offset 2."},
      {"Zh==", "error: Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "error: Invalid last symbol 57, offset 2."},
      {"Z===", "error: Invalid padding"},
      {"Zg=A", "error: Invalid padding"},
      {"Zg==Zg==", "error: Invalid padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_text(c.in), c.want);
  }
}

TEST(Base64Url, UsesTheUrlAlphabetWithoutPadding) {
  struct Case {
    std::string plain;
    const char* encoded;
  };
  // The same plain texts as in the standard form lose their "=". The last two cases produce "-"
  // and "_", which the standard alphabet writes as "+" and "/".
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64url_encode({reinterpret_cast<const uint8_t*>(c.plain.data()), c.plain.size()}),
              c.encoded);
    Result<std::vector<uint8_t>> back = base64url_decode(c.encoded);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(std::string(back->begin(), back->end()), c.plain);
  }
}

TEST(Base64Url, DecodingAcceptsOnlyCanonicalText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Five characters leave a group of one symbol and fail on length. "Zg==" has a permitted length
  // and fails only when the loop reaches the first "=".
  const Case cases[] = {
      {"Z", "Invalid input length."},
      {"Zm9vY", "Invalid input length."},
      {"Zg==", "Invalid padding"},
      {"Zm+v", "Invalid symbol 43, offset 2."},
      {"Zm/v", "Invalid symbol 47, offset 2."},
      {"Zh", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9", "Invalid last symbol 57, offset 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::vector<uint8_t>> out = base64url_decode(c.in);
    // Stops the test here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), c.want);
  }
}

}  // namespace
}  // namespace tess::crypto
