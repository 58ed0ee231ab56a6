/*
 * Fixes how invalid UTF-8 is replaced and located, what trimming takes for white space, and that
 * path_text replaces by the same rule.
 */
#include "store/text_util.h"

#include <gtest/gtest.h>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace tess::store {
namespace {

// The bytes e4 b8 begin a valid character and are replaced together. After ed, a0 is not allowed,
// so each of the three surrogate bytes gets its own replacement.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidPrefixOnce) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"valid", "h\xc3\xa9llo \xe4\xb8\xad", "h\xc3\xa9llo \xe4\xb8\xad"},
      {"lone byte",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"truncated three-byte", "a\xe4\xb8", "a\xef\xbf\xbd"},
      {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.in), c.want);
  }
  // The offset is that of the broken sequence's first byte, after the two bytes of "ok".
  EXPECT_EQ(utf8_error_offset("ok\xe4\xb8"), 2u);
  EXPECT_FALSE(utf8_error_offset("ok").has_value());
}

TEST(TrimWhiteSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\n\u00a0\u2003x y\u3000\u2029"), "x y");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero-width space is no white space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("x\xff "), "x\xff");
}

TEST(PathText, ReplacesInvalidBytesPerSubpart) {
  EXPECT_EQ(path_text(std::filesystem::path("/kb/a\xe4\xb8/b")), "/kb/a\xef\xbf\xbd/b");
}

}  // namespace
}  // namespace tess::store
