#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tess {
namespace {

TEST(IsValidUtf8, RejectsOverlongSurrogatesAndTruncation) {
  struct Case {
    const char* name;
    std::string bytes;
    bool want;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "plain text", true},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated", "ok\xE2\x82", false},
      {"lone continuation", "\x80", false},
      {"bad continuation", "\xE2\x28\xA1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.want);
  }
}

TEST(AppendUtf8, EncodesEachLengthBoundary) {
  struct Case {
    char32_t cp;
    std::string want;
  };
  const Case cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.want);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace tess
