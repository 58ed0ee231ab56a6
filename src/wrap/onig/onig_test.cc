/*
 * Checks the regex wrapper against the real library: match offsets, the start offset, and failures
 * from a bad pattern, a spent backtracking budget and invalid UTF-8. Expected offsets count bytes,
 * not characters, so "héllo" ends at 6.
 */
#include "wrap/onig/onig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::onig {
namespace {

std::vector<Span> all(std::string_view pattern, std::string_view text) {
  Result<Regex> re = Regex::compile(pattern);
  EXPECT_TRUE(re.ok()) << re.error().message();
  Result<std::vector<Span>> spans = re->find_all(text);
  EXPECT_TRUE(spans.ok()) << spans.error().message();
  return spans.value_or({});
}

TEST(OnigRegex, FindsSuccessiveMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    std::vector<Span> want;
  };
  // In "ab   cd" the run of spaces covers 2 to 5, but the last one stands before "c"; the
  // look-ahead makes the match give it back, which leaves {2, 4}.
  const Case cases[] = {
      {" {2,}", "a  b c   d", {{1, 3}, {6, 9}}},
      // Look-ahead and possessive quantifiers: what tokenizer patterns use.
      {"\\s+(?!\\S)", "ab   cd", {{2, 4}}},
      {"\\p{L}++", "héllo wörld", {{0, 6}, {7, 13}}},
      // An empty match moves on by a whole character, never into the middle of one.
      {"x*", "é", {{0, 0}, {2, 2}}},
      {"q", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    EXPECT_EQ(all(c.pattern, c.text), c.want);
  }
}

TEST(OnigRegex, SearchStartsAtTheGivenOffset) {
  Result<Regex> re = Regex::compile("b");
  ASSERT_TRUE(re.ok());
  Result<std::optional<Span>> m = re->search("abab", 2);
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->has_value());
  // Offsets count from the beginning of the text, not from the start position; the "b" at 1 is
  // passed over.
  EXPECT_EQ(**m, (Span{3, 4}));
  // A start past the end means no match, not an error.
  Result<std::optional<Span>> past = re->search("abab", 9);
  ASSERT_TRUE(past.ok());
  EXPECT_FALSE(past->has_value());
}

TEST(OnigRegex, ReportsBadPatternsAndRunawaySearches) {
  Result<Regex> bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("end pattern with unmatched parenthesis"), std::string::npos)
      << bad.error().message();

  Result<Regex> runaway = Regex::compile("(a|aa)+$");
  ASSERT_TRUE(runaway.ok());
  // The 64 letters can be split into "a" and "aa" in exponentially many ways, and the final "b"
  // makes "$" fail for each, so the search runs into the retry limit.
  const std::string text = std::string(64, 'a') + "b";
  Result<std::optional<Span>> m = runaway->search(text);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message().find("retry-limit-in-match over"), std::string::npos)
      << m.error().message();
}

TEST(OnigRegex, RejectsInvalidUtf8Text) {
  Result<Regex> re = Regex::compile("a");
  ASSERT_TRUE(re.ok());
  // The literal is split because "\xffa" would be read as a single hex escape.
  EXPECT_FALSE(re->search("\xff"
                          "a")
                   .ok());
}

}  // namespace
}  // namespace tess::onig
