/*
 * Checks when an answer counts as a refusal and how citation markers are removed. One test pins
 * the sizes and a few positions of the phrase tables, another runs answers through is_refusal on
 * both sides of its length and citation rules, and the last feeds strip_citation_markers closed
 * and malformed markers. Plain ASCII padding brings answers to exact lengths.
 */
#include "conversations/refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace tess::conversations {
namespace {

// Repeats a nine-character pattern, so filler(10) gives "abcdefgh a". The pattern is ASCII, so
// bytes and characters count the same.
std::string filler(size_t chars) {
  std::string out;
  while (out.size() < chars) out.push_back("abcdefgh "[out.size() % 9]);
  return out;
}

TEST(RefusalPhrases, TablesHoldEveryPhrase) {
  EXPECT_EQ(refusal_phrases().size(), 34u);
  EXPECT_EQ(nothing_found_phrases().size(), 23u);
  EXPECT_EQ(uncertainty_phrases().size(), 11u);
  // Positions are pinned too: a phrase inserted ahead of one of these shifts it and fails the
  // check, even though the phrase is still in the table.
  EXPECT_EQ(refusal_phrases()[17], "can't answer");
  EXPECT_EQ(refusal_phrases()[33], "判断できません");
  EXPECT_EQ(nothing_found_phrases()[22], "見つかりません");
  EXPECT_EQ(uncertainty_phrases()[3], "不确定");
}

TEST(IsRefusal, RecognisesPhrasesInEveryLanguage) {
  struct Case {
    std::string answer;
    bool want;
  };
  // A cited answer just over 240 characters: a nothing-found phrase counts only in its
  // second half.
  const std::string early = "This is not mentioned in the documents [1]. " + filler(260);
  // The phrase starts after character 260 of 308, well past the middle at 154.
  const std::string late = filler(260) + " [1] the rest is not mentioned in the documents.";
  const Case cases[] = {
      {"", false},
      {"   \n\t ", false},
      {"I CANNOT ANSWER this from the sources.", true},
      {"Sorry, I can't answer that.", true},
      {"Sorry, I can\u2019t answer that.", false},  // typographic apostrophe
      {"根据现有资料，无法回答该问题。", true},
      {"资料中的信[2]息不足，请补充。", true},  // a marker inside the phrase
      {"提供的资料里没有这方面的内容。", true},
      {"申し訳ありませんが、回答できません。", true},
      {"該当する情報が見つかりません。", true},
      {"The warranty lasts two years [1].", false},
      {early, false},
      {late, true},
      {"This topic is not mentioned anywhere.", true},  // short: anywhere counts
      {"I'm not sure about the date.", true},
      {"I'm not sure about the date [1].", false},  // cites
      {"I'm not sure about the date \u30101\u3011.", false},
      {"我不确定具体日期。", true},
      {"I'm " + filler(102) + " uncertain here", false},  // 121 characters, uncited
      {"I'm " + filler(101) + " uncertain here", true},   // 120 characters
      {"  Unable To Confirm it.  ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(is_refusal(c.answer), c.want);
  }
}

TEST(IsRefusal, LengthBoundariesCountCharacters) {
  // 4 + 102 + 15 = 121, one over the limit for uncertainty phrases; if this fails, the 120 and 121
  // character cases above no longer sit on the boundary.
  EXPECT_EQ(std::string("I'm " + filler(102) + " uncertain here").size(), 121u);
}

TEST(StripCitationMarkers, RemovesOnlyClosedDigitMarkers) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"a[1]b", "ab"},
      {"a[123456]b", "ab"},  // any number of digits
      {"a\u30102\u3011b", "ab"},
      {"a[]b", "a[]b"},
      {"a[x1]b", "a[x1]b"},
      {"a[12[3]b", "a[12b"},         // the digits stop at '[', which opens a marker itself
      {"a[1\u3011b", "a[1\u3011b"},  // a '[' never closes with U+3011
      {"a[ 1]b", "a[ 1]b"},
      {"end[7", "end[7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_citation_markers(c.in), c.want);
  }
}

}  // namespace
}  // namespace tess::conversations
