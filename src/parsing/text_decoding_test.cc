/*
 * Checks the decoders with tables that pair raw input bytes with the exact UTF-8 bytes expected,
 * then compares them with large sample files from other projects. The table tests need nothing but
 * the code itself. The sample tests skip when a file is not installed, so a passing run may not
 * have covered them. Most expected values spell out U+FFFD as EF BF BD, because the number of
 * replacements and the byte at which reading resumes are what these tests pin down.
 */
#include "parsing/text_decoding.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing {
namespace {

using tess::testing::read_file;
using testing::installed_sample;

TEST(DecodeTextBytes, ChoosesTheDecoder) {
  // The input is a std::string rather than a C string because the UTF-16 rows contain zero bytes.
  // Those rows pass an explicit length, since a literal alone would end at its first zero.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The valid UTF-8 row keeps its EF BB BF, while the row with a stray FF loses it: only input
  // that fails validation reaches the mark check, which skips the mark. The surrogate row reads
  // D83D DE00 in little-endian order and must give the single character U+1F600.
  const Case cases[] = {
      {"empty", "", ""},
      {"valid UTF-8 keeps its mark", "\xEF\xBB\xBFhi \xC3\xA9", "\xEF\xBB\xBFhi \xC3\xA9"},
      {"UTF-16LE with mark", std::string("\xFF\xFEh\0i\0", 6), "hi"},
      {"UTF-16BE with mark", std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {"UTF-16LE surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"marked UTF-8 with an invalid byte",
       "\xEF\xBB\xBF"
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"single non-UTF-8 byte is GB18030", "\x81", "\xEF\xBF\xBD"},
      {"Windows-936 without mark", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text_bytes(c.in), c.want);
  }
}

TEST(DecodeUtf8, ReplacesMaximalSubpartsAsTheWebDoes) {
  struct Case {
    const char* in;
    const char* want;
  };
  // How many replacements come out depends on how far a sequence could still have been valid. E2
  // 82 is a proper start, so it costs one; ED A0 already fails at its second byte, because ED
  // allows only 80 to 9F there, and so ED, A0 and 80 cost one each. F4 90 fails likewise, as F4
  // allows at most 8F.
  const Case cases[] = {
      {"\xC3", "\xEF\xBF\xBD"},  // truncated at the end
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     // one replacement, A kept
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_utf8(c.in), c.want);
  }
}

TEST(DecodeUtf16, LoneSurrogatesAndOddBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  // D800 is followed by 0061, which is no low surrogate. The high half alone becomes U+FFFD, and
  // the second unit is read again as "a" instead of being swallowed.
  EXPECT_EQ(decode_utf16(std::string("\x00\xD8"
                                     "a\x00",
                                     4),
                         false),
            fffd + "a");
  EXPECT_EQ(decode_utf16(std::string("\x00\xDC", 2), false), fffd);
  // Three bytes make one whole unit and a leftover byte, which counts as one replacement.
  EXPECT_EQ(decode_utf16(std::string("a\x00"
                                     "b",
                                     3),
                         false),
            "a" + fffd);
  EXPECT_EQ(decode_utf16(std::string("\x00\xD8", 2), false), fffd);
}

TEST(DecodeGb18030, WebSpecificMappingsAndErrors) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A four-byte sequence maps to a pointer: 81 35 F4 37 gives 5 * 1260 + (F4 - 81) * 10 + 7 = 6300
  // + 1150 + 7 = 7457, which stands for U+E7C7. In the last row only 81 is replaced; 30 is then
  // read again as "0", and 81 41 as the two-byte character U+4E04.
  const Case cases[] = {
      {"0x80 is the euro sign", "\x80", "\xE2\x82\xAC"},
      {"A3A0 is the ideographic space", "\xA3\xA0", "\xE3\x80\x80"},
      {"four-byte BMP", "\x81\x30\x81\x30", "\xC2\x80"},
      {"four-byte pointer 7457", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
      {"four-byte supplementary", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
      {"bad trail keeps the ASCII byte",
       "\x81"
       "A"
       "\x81\x20",
       "\xE4\xB8\x84\xEF\xBF\xBD "},
      {"0xFF is an error", "\xFF", "\xEF\xBF\xBD"},
      {"truncated four-byte", "\x81\x30\x81", "\xEF\xBF\xBD"},
      {"bad fourth byte re-reads",
       "\x81\x30\x81"
       "A",
       "\xEF\xBF\xBD"
       "0\xE4\xB8\x84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_gb18030(c.in), c.want);
  }
}

TEST(DecodeWindows1252, HighBytesAndControls) {
  // 81 has no printable character in this encoding and passes through as the control U+0081, so no
  // byte here yields a replacement.
  EXPECT_EQ(decode_windows_1252("\x80\x81\x9F\xE9"), "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9");
}

TEST(DecodeRtfBytes, MarksOnlyOtherwiseWindows1252) {
  EXPECT_EQ(decode_rtf_bytes("caf\xC3\xA9"), "caf\xC3\x83\xC2\xA9");  // UTF-8 is not detected
  EXPECT_EQ(decode_rtf_bytes("\xEF\xBB\xBF"
                             "caf\xC3\xA9"),
            "caf\xC3\xA9");
  EXPECT_EQ(decode_rtf_bytes(std::string("\xFF\xFEx\0", 4)), "x");
  // Two bytes of the three-byte mark are no mark, so both are read as ordinary windows-1252
  // letters.
  EXPECT_EQ(decode_rtf_bytes("\xEF\xBB"), "\xC3\xAF\xC2\xBB");
}

// The web's reference decoding of every GB18030 two-byte sequence and of the four-byte
// ranges, as shipped with the encoding_rs crate's tests.
TEST(DecodeGb18030, MatchesTheReferenceDecoding) {
  const auto dir = std::string("/usr/share/cargo/registry/encoding_rs-0.8.31/src/test_data/");
  const auto in = installed_sample(dir + "gb18030_in.txt");
  const auto ref = installed_sample(dir + "gb18030_in_ref.txt");
  if (in.empty() || ref.empty()) GTEST_SKIP() << "needs the Debian package librust-encoding-rs-dev";
  const std::string got = decode_gb18030(read_file(in));
  const std::string want = read_file(ref);
  // The size is asserted first, and the texts are compared through a plain bool, so that a
  // mismatch does not print both files in full.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// CPython's codec test pairs: the same text in a legacy encoding and in UTF-8.
TEST(DecodeTextBytes, ChineseLegacyFilesMatchTheirUtf8Twins) {
  // GTEST_SKIP returns from the whole test, so the first missing pair also ends the check for the
  // names after it.
  for (const char* name : {"gb18030", "gbk", "gb2312"}) {
    SCOPED_TRACE(name);
    const std::string base = std::string("/usr/lib/python3.11/test/cjkencodings/") + name;
    const auto legacy = installed_sample(base + ".txt");
    const auto utf8 = installed_sample(base + "-utf8.txt");
    if (legacy.empty() || utf8.empty())
      GTEST_SKIP() << "needs the Debian package libpython3.11-testsuite";
    EXPECT_EQ(decode_text_bytes(read_file(legacy)), read_file(utf8));
  }
}

TEST(DecodeTextBytes, OtherLegacyEncodingsNeverFail) {
  const auto big5 = installed_sample("/usr/lib/python3.11/test/cjkencodings/big5.txt");
  if (big5.empty()) GTEST_SKIP() << "needs the Debian package libpython3.11-testsuite";
  const std::string text = decode_text_bytes(read_file(big5));
  // Big5 is not among the encodings the decoder can select, so the characters may well be the
  // wrong ones. The test asks only for valid, non-empty UTF-8.
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_FALSE(text.empty());
}

}  // namespace
}  // namespace tess::parsing
