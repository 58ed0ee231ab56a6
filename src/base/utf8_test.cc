/*
 * Pins down the UTF-8 rules with tables of exact bytes: strict validation, encoding at the length
 * boundaries, the length of ill-formed parts, and both lossy decodings. Several tests also check
 * one function against another, so the validator, the two decoders and the character walks must
 * agree on the same input. A change to the replacement rules shows up here as a changed count of
 * U+FFFD.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tess {
namespace {

TEST(IsValidUtf8, RejectsOverlongSurrogatesAndTruncation) {
  struct Case {
    const char* name;
    std::string bytes;
    bool want;
  };
  // The overlong, surrogate and out-of-range rows have correctly shaped continuation bytes, so a
  // check of the bit patterns alone would accept them.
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
  // The rows sit on both sides of each length change: 0x7F takes one byte and 0x80 two, 0x7FF two
  // and 0x800 three, 0xFFFF three and 0x10000 four.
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
    // The leading "x" shows that the function appends and does not overwrite.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.want);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(Utf8SequenceAt, GivesTheMaximalSubpartOfIllFormedSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    char32_t value;
    size_t length;
    bool valid;
  };
  // The length counts the bytes that could still begin a well-formed sequence. F0 9F 98 41 gives 3
  // because only the fourth byte fails; ED A0 80 gives 1 because A0 is already above the 9F
  // allowed after ED.
  const Case cases[] = {
      {"ascii", "a", U'a', 1, true},
      {"two bytes", "\xC3\xA9", 0xE9, 2, true},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"lowest three-byte", "\xE0\xA0\x80", 0x800, 3, true},
      {"highest scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"U+FFFD itself", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"lone continuation", "\x80", kReplacementChar, 1, false},
      {"overlong lead C0", "\xC0\xAF", kReplacementChar, 1, false},
      {"overlong lead C1", "\xC1\xBF", kReplacementChar, 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", kReplacementChar, 1, false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", kReplacementChar, 1, false},
      {"surrogate", "\xED\xA0\x80", kReplacementChar, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacementChar, 1, false},
      {"lead F5", "\xF5\x80\x80\x80", kReplacementChar, 1, false},
      {"lead FF", "\xFF", kReplacementChar, 1, false},
      {"truncated after one", "\xE2", kReplacementChar, 1, false},
      {"truncated after two", "\xE2\x82", kReplacementChar, 2, false},
      {"truncated four after three", "\xF0\x9F\x98", kReplacementChar, 3, false},
      {"bad second byte", "\xE2\x28\xA1", kReplacementChar, 1, false},
      {"bad third byte", "\xE2\x82\x28", kReplacementChar, 2, false},
      {"bad fourth byte", "\xF0\x9F\x98\x41", kReplacementChar, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Sequence s = utf8_sequence_at(c.bytes, 0);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.valid, c.valid);
    const DecodedChar d = decode_utf8_at(c.bytes, 0);
    // The value alone cannot tell an error from a real U+FFFD: EF BF BD gives the same value, but
    // is valid with length 3.
    EXPECT_EQ(d.value, c.value);
    EXPECT_EQ(d.length, c.valid ? c.length : 1u);
    // One valid sequence makes the whole text valid only when it covers all of its bytes.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid && c.length == c.bytes.size());
  }
}

TEST(Utf8Lossy, ReplacesPerSubpartOrPerByte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string per_subpart;
    std::string per_byte;
  };
  const std::string r = "\xEF\xBF\xBD";
  // The two rules differ only where an ill-formed part is longer than one byte. A cut E2 82 gives
  // one replacement or two, while ED A0 80 gives three either way, since none of its bytes can
  // join the next.
  const Case cases[] = {
      {"valid", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"truncated at the end", "a\xE2\x82", "a" + r, "a" + r + r},
      {"truncated four-byte", "\xF0\x9F\x98z", r + "z", r + r + r + "z"},
      {"overlong", "\xC0\xAF", r + r, r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r, r + r + r},
      {"bad third byte", "\xE2\x82(", r + "(", r + r + "("},
      {"stray continuations", "\x80\xBF", r + r, r + r},
      {"between valid text", "\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9" + r + "\xC3\xA9",
       "\xC3\xA9" + r + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.bytes), c.per_subpart);
    EXPECT_EQ(utf8_lossy_per_byte(c.bytes), c.per_byte);
    // Each bad byte counts as one character, just like the U+FFFD that takes its place, so the
    // repaired text has the same count and code points.
    EXPECT_EQ(count_chars(c.bytes), count_chars(c.per_byte));
    EXPECT_EQ(code_points(c.bytes), code_points(c.per_byte));
  }
}

TEST(Utf8ErrorOffset, NamesTheFirstIllFormedByte) {
  EXPECT_EQ(utf8_error_offset("plain \xC3\xA9"), std::nullopt);
  // The offset is that of the lead byte E2 at 4, not of the end of the text, where the missing
  // byte would be.
  EXPECT_EQ(utf8_error_offset("ab\xC3\xA9\xE2\x82"), std::optional<size_t>(4));
  EXPECT_EQ(utf8_error_offset("\xED\xA0\x80"), std::optional<size_t>(0));
}

TEST(Utf8Chars, CountCutAndRoundTrip) {
  // Nine bytes but five characters: one, two, one invalid, four and one byte long.
  const std::string text = "a\xC3\xA9\xFF\xF0\x9F\x98\x80z";
  EXPECT_EQ(count_chars(text), 5u);
  EXPECT_EQ(first_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(first_chars(text, 3), "a\xC3\xA9\xFF");
  EXPECT_EQ(first_chars(text, 9), text);
  EXPECT_EQ(code_points(text), (std::u32string{U'a', 0xE9, kReplacementChar, 0x1F600, U'z'}));
  // The round trip does not restore the input: the byte FF comes back as U+FFFD, exactly as in the
  // per-byte decoding.
  EXPECT_EQ(utf8_of(code_points(text)), utf8_lossy_per_byte(text));
  EXPECT_EQ(utf8_of(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tess
