#include "retrieval/query_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "indexing/case_map.h"
#include "retrieval/text_classes.h"
#include "wrap/icu/icu.h"

namespace tess::retrieval {
namespace {

using Terms = std::vector<std::string>;

TEST(QueryTerms, SplitsWordsAndIdeographRuns) {
  struct Case {
    const char* query;
    Terms scoring;
    Terms fts;
  };
  const Case cases[] = {
      {"Retrieval-augmented 生成模型 for RAG",
       {"retrieval", "augmented", "生成模型", "生成", "成模", "模型", "rag"},
       {"retrieval", "augmented", "生成模", "成模型", "rag"}},
      // Two-letter words score but the trigram index cannot match them.
      {"AI and ML", {"ai", "ml"}, {}},
      // The run and its one pair are the same text.
      {"模型", {"模型"}, {}},
      {"模", {"模"}, {}},
      // The whole run and the pair 什么 are stop terms, and so is the only trigram.
      {"为什么", {"为什"}, {}},
      // A quote is a separator: a quoted phrase gives the bare words.
      {"\"vector cache\"", {"vector", "cache"}, {"vector", "cache"}},
      {"ab\"cd", {"ab", "cd"}, {}},
      // Only stop terms, one-letter words and punctuation: nothing.
      {"", {}, {}},
      {"?!, ...", {}, {}},
      {"how is a x of the", {}, {}},
      // Words are lower-cased; counting happens before lower-casing for full-text terms.
      {"ÉCOLE Straße", {"école", "straße"}, {"école", "straße"}},
      // Kana and digits are word characters; an ideograph closes a word.
      {"カタカナ 2024年", {"カタカナ", "2024", "年"}, {"カタカナ", "2024"}},
      {"Dup dup DUP", {"dup"}, {"dup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_terms(c.query), c.scoring);
    EXPECT_EQ(fts_terms(c.query), c.fts);
  }
}

TEST(QueryTerms, LongIdeographRunsGiveOnlyTheirPairs) {
  const std::u32string ideographs = U"一二三四五六七八九十百千万";
  auto run_of = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      const char32_t c = ideographs[i];
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  const Terms twelve = query_terms(run_of(12));
  ASSERT_EQ(twelve.size(), 12u);  // the whole run, then its 11 pairs
  EXPECT_EQ(twelve[0], run_of(12));
  const Terms thirteen = query_terms(run_of(13));
  ASSERT_EQ(thirteen.size(), 12u);  // its 12 pairs only
  EXPECT_EQ(thirteen[0], run_of(2));
  EXPECT_EQ(fts_terms(run_of(13)).size(), 11u);
}

TEST(QueryTerms, KeepsTheFirst24DistinctTerms) {
  std::string query;
  for (int i = 0; i < 30; ++i) query += "word" + std::to_string(i) + " ";
  const Terms terms = query_terms(query);
  ASSERT_EQ(terms.size(), kMaxTerms);
  EXPECT_EQ(terms.front(), "word0");
  EXPECT_EQ(terms.back(), "word23");
  EXPECT_EQ(fts_terms(query).size(), kMaxTerms);
}

TEST(QueryTerms, StopTermsAreExact) {
  for (const char* stop : {"is", "the", "about", "please", "为什么", "请问", "show"}) {
    SCOPED_TRACE(stop);
    EXPECT_TRUE(is_stop_term(stop));
  }
  for (const char* other : {"The", "a", "abouts", "为", "showing", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(is_stop_term(other));
  }
}

TEST(QueryTerms, QuotesFtsLiterals) {
  const Terms one = {"cache"};
  EXPECT_EQ(quote_fts_terms(one), "\"cache\"");
  const Terms two = {"a\"b", "c"};
  EXPECT_EQ(quote_fts_terms(two), "\"a\"\"b\" OR \"c\"");
}

// ASCII texts are lowered eight bytes at a time: every byte around the capitals' edges, at
// every length across a word boundary, must come out as the one-byte rule gives it.
TEST(LowerTextView, AsciiByEightBytesAsByteByByte) {
  std::string buffer;
  for (size_t length = 0; length <= 19; ++length) {
    for (int first = 1; first < 0x80; ++first) {
      std::string text(length, ' ');
      for (size_t k = 0; k < length; ++k) text[k] = static_cast<char>((first + 9 * k) % 0x7F + 1);
      std::string want = text;
      for (char& c : want) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      SCOPED_TRACE(text);
      ASSERT_EQ(lower_text_view(text, buffer), want);
    }
  }
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"@AZ[`az{", "@az[`az{"},
      {"Meeting NOTES 12: 这个模型", "meeting notes 12: 这个模型"},
      {"ÉCOLE Straße", "école straße"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lower_text_view(c.in, buffer), c.want);
  }
}

// A text that lowering leaves as it is comes back as itself, not as a copy; one with capitals
// comes back lowered in the buffer, whether its first capital is at its start, in the middle
// of an eight-byte word or after ideographs.
TEST(LowerTextView, ATextLoweringLeavesAloneIsNotCopied) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", nullptr},
      {"meeting notes 12: \u8FD9\u4E2A\u6A21\u578B", nullptr},
      {"\u6570\u636E\u3001\u7F51\u7EDC", nullptr},
      {"Meeting notes", "meeting notes"},
      {"meeting Notes", "meeting notes"},
      {"\u6A21\u578B ABC", "\u6A21\u578B abc"},
  };
  std::string buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string text = c.in;
    const std::string_view lower = lower_text_view(text, buffer);
    if (c.want == nullptr) {
      EXPECT_EQ(lower.data(), text.data());
      EXPECT_EQ(lower.size(), text.size());
    } else {
      EXPECT_EQ(lower.data(), buffer.data());
      EXPECT_EQ(lower, c.want);
    }
  }
}

// Texts of ASCII and caseless characters are lowered in one pass, in a buffer or in place;
// every other text must come out as icu::to_lower gives it, at each block edge of the
// caseless characters and for malformed bytes.
TEST(LowerTextView, MixedTextsAsIcuLowersThem) {
  const std::string cases[] = {
      "Meeting 12：这个模型的检索结果很好。",
      "ABCDEFGH这IJKLMNOP",
      "\u4DBF\u4DC0 X",      // the last ideograph of its block, then a hexagram symbol
      "\u3400\u9FFF\uA000",  // block edges
      "\u206F\u2070 A",
      "\uAC00\uD7A3\uD7A4 B",
      "\uFF21\uFF20 C",  // a fullwidth capital lowers; the at sign before it does not
      "\u212A KELVIN",   // the Kelvin sign lowers to an ASCII k
      "\u0130stanbul",
      "\xE4\xB8",  // a cut ideograph
      "\xE0\x80\x80 overlong",
      "\xED\xA0\x80 surrogate",
      "\xFF ab",
  };
  std::string buffer;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const std::string want = icu::to_lower(text);
    EXPECT_EQ(lower_text_view(text, buffer), want);
    std::string in_place = text;
    if (indexing::lower_shaped_into(in_place, in_place.data())) {
      EXPECT_EQ(in_place, want);
    }
  }
  std::string mixed = "Notes \u77E5\u8BC6 DONE";
  ASSERT_TRUE(indexing::lower_shaped_into(mixed, mixed.data()));
  EXPECT_EQ(mixed, "notes \u77E5\u8BC6 done");
  std::string cased = "\u212A";
  EXPECT_FALSE(indexing::lower_shaped_into(cased, cased.data()));
}

// The keyword scores take a text without these characters to hold an ASCII term exactly when
// its ASCII lower-casing does: that rests on no other character beyond ASCII lowering to ASCII.
TEST(LowerTextView, OnlyTheTwoNamedCharactersBeyondAsciiLowerToAscii) {
  size_t flagged = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, c);
    const std::string lower = icu::to_lower(text);
    const bool to_ascii = std::any_of(lower.begin(), lower.end(),
                                      [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    const bool named = indexing::has_char_lowering_to_ascii("x" + text + "y");
    if (to_ascii != named) ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
    flagged += named ? 1 : 0;
  }
  EXPECT_EQ(flagged, 2u);
  EXPECT_FALSE(
      indexing::has_char_lowering_to_ascii("Meeting 12：这个模型 \u00C9COLE \u201C\u2014"));
}

}  // namespace
}  // namespace tess::retrieval
