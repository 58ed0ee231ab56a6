#include "retrieval/term_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/ascii.h"

namespace tess::retrieval {
namespace {

bool reference_in(std::string_view text, std::string_view term) {
  return ascii_lower(text).find(term) != std::string::npos;
}

// Texts of every length around the sixteen-byte blocks, of a few letters in both cases and
// bytes that agree with a letter once bit 0x20 is set ('@' and '`' beside 'a', 0xC1 beside
// 0xE1), so the terms meet many partial and filtered matches, at the start, across blocks
// and in the last positions.
TEST(TermFinder, FindsWhatTheTextsAsciiLowerCasingHolds) {
  const std::string alphabet = "aAbB@`\xC1\xE1 ";
  const std::string terms[] = {"a",
                               "ab",
                               "ba",
                               "aba",
                               "a`",
                               "@b",
                               "\xE1"
                               "a",
                               "abab ab",
                               "bbbbbbbbbbbbbbbbbb",
                               "a b",
                               "\xC1"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  size_t found = 0;
  for (size_t length = 0; length <= 50; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::string text;
      for (size_t i = 0; i < length; ++i) text += alphabet[pick(rng)];
      for (const std::string& term : terms) {
        const bool want = reference_in(text, term);
        found += want ? 1 : 0;
        ASSERT_EQ(TermFinder(term).in(text), want) << "term " << term << " in " << text;
      }
    }
  }
  EXPECT_GT(found, 1000u);  // the texts held the terms often enough to test both answers
}

TEST(TermFinder, EdgesOfTextAndTerm) {
  struct Case {
    std::string term;
    std::string text;
    bool in;
  };
  const std::string long_text = std::string(100, '.') + "Lantern";
  const Case cases[] = {
      {"", "", true},
      {"", "anything", true},
      {"lantern", "", false},
      {"lantern", "lanter", false},
      {"lantern", "LANTERN", true},
      {"lantern", long_text, true},                  // in the last positions
      {"lantern", long_text.substr(0, 106), false},  // cut before its end
      {"lantern", "Lantern" + std::string(100, '.'), true},
      {"Lantern", "Lantern", false},  // a capital in the term is never matched
      {"模型", "这个模型的检索结果很好。", true},
      {"模型", "这个模的检索结果很好型。", false},
      {"école",
       "\xC3\x89"
       "COLE",
       false},  // only ASCII capitals are taken as small letters
      {"école", "une école", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term + " in " + c.text);
    EXPECT_EQ(TermFinder(c.term).in(c.text), c.in);
  }
}

}  // namespace
}  // namespace tess::retrieval
