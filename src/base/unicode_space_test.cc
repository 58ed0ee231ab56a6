/*
 * Checks the white space predicate over the whole code point range, then the trims and the split
 * built on it, with much of the input ill-formed UTF-8. A table fixes the expected trims by hand,
 * and a seeded random test compares the backward trim with a plain forward walk. The last test
 * covers the ASCII helpers, which leave other bytes alone.
 */
#include "base/unicode_space.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tess {
namespace {

TEST(IsWhiteSpace, HoldsForExactlyTheWhiteSpaceProperty) {
  const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  // The count over the whole range shows that nothing outside the list is accepted; the loop after
  // it shows that nothing in the list is missing.
  size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, white.size());
  for (const char32_t c : white) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_white_space(c));
    std::string text;
    append_utf8(text, c);
    // The character goes on each side in turn, because the front is trimmed by a forward walk and
    // the end by a backward one.
    EXPECT_EQ(trim_white_space("x" + text), "x");
    EXPECT_EQ(trim_white_space(text + "x"), "x");
  }
  // Neighbours that are not white space: the zero-width space, the word joiner, the BOM.
  for (const unsigned c : {0x08u, 0x0Eu, 0x1Fu, 0x84u, 0x200Bu, 0x2060u, 0xFEFFu}) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(is_white_space(c));
  }
}

TEST(TrimWhiteSpace, StopsAtInvalidBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string both;
    std::string end;
  };
  // The ill-formed rows try to mislead the backward walk. In E2 80 80 80 it steps back four bytes
  // to E2, finds a sequence of three, and stops because the last byte is left over.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"only spaces", " \t\xE3\x80\x80\xC2\xA0", "", ""},
      {"ideographic spaces",
       "\xE3\x80\x80"
       "a b\xE3\x80\x80",
       "a b",
       "\xE3\x80\x80"
       "a b"},
      {"NEL and NBSP", "\xC2\x85x\xC2\xA0", "x", "\xC2\x85x"},
      {"stray continuation is not NEL", "x\x85", "x\x85", "x\x85"},
      {"overlong space is no space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"truncated ideographic space", "x\xE3\x80", "x\xE3\x80", "x\xE3\x80"},
      {"space then stray byte", "x \x80", "x \x80", "x \x80"},
      {"white space then continuation", "x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80",
       "x\xE2\x80\x80\x80"},
      {"invalid byte inside", " \xFF ", "\xFF", " \xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.both);
    EXPECT_EQ(trim_end_white_space(c.text), c.end);
    EXPECT_EQ(has_non_white_space(c.text), !c.both.empty());
  }
}

// The end is found walking backwards; it must agree with the walk from the front.
TEST(TrimWhiteSpace, EndAgreesWithAForwardWalk) {
  // Some pieces are cut sequences, so joining them can complete a character: E3 80 followed by 80
  // becomes U+3000, and C2 followed by 80 becomes U+0080.
  const std::string pieces[] = {" ",
                                "a",
                                "\x80",
                                "\xC2",
                                "\xC2\xA0",
                                "\xC2\x85",
                                "\xE3\x80",
                                "\xE3\x80\x80",
                                "\xE2\x80\xAF",
                                "\xF0\x9F\x98\x80",
                                "\xFF",
                                "\xED\xA0\x80",
                                "\xC0\xA0"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    // `end` moves to just past each character that is not white space, so it finishes where the
    // trimmed text must end.
    size_t end = 0;
    for (size_t pos = 0; pos < text.size();) {
      const DecodedChar c = decode_utf8_at(text, pos);
      pos += c.length;
      if (!is_white_space(c.value)) end = pos;
    }
    ASSERT_EQ(trim_end_white_space(text), text.substr(0, end)) << ::testing::PrintToString(text);
  }
}

// Leading, trailing and repeated white space gives no empty words, and the invalid byte FF forms a
// word of its own.
TEST(SplitWhiteSpace, GivesTheRunsBetween) {
  EXPECT_EQ(split_white_space("  a\xE3\x80\x80"
                              "bc \xFF\n"),
            (std::vector<std::string_view>{"a", "bc", "\xFF"}));
  EXPECT_TRUE(split_white_space(" \t").empty());
}

// Bytes outside ASCII pass through: C3 89 is not lowered, and the no-break space C2 A0 is not
// trimmed.
TEST(AsciiText, CaseAndBlanks) {
  EXPECT_EQ(ascii_lower("HeLLo \xC3\x89"), "hello \xC3\x89");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_TRUE(starts_with_ascii_ci("HTTPS://x", "https://"));
  EXPECT_FALSE(starts_with_ascii_ci("http", "https://"));
  EXPECT_EQ(trim_ascii_space("\v\f\t x y\r\n"), "x y");
  EXPECT_EQ(trim_ascii_space("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_EQ(trim_ascii_space(" \t"), "");
}

}  // namespace
}  // namespace tess
