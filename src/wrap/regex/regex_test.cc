/*
 * Pins the matching rules callers depend on: lazy groups, alternation order, literal replacement,
 * progress past empty matches, linear running time and a bad pattern returned as an error value.
 */
#include "wrap/regex/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tess::regex {
namespace {

std::vector<std::string> groups_of(const Pattern& p, std::string_view text) {
  std::vector<std::string> out;
  p.for_each_match(text, [&](const Match& m) { out.emplace_back(m.group(1)); });
  return out;
}

TEST(Pattern, LazyLeftmostFirstAndLineBreaks) {
  const Pattern lazy = Pattern::must_compile(R"(<t>([\s\S]*?)</t>)");
  EXPECT_EQ(groups_of(lazy, "<t>a\nb</t><t>c</t>"), (std::vector<std::string>{"a\nb", "c"}));
  const Pattern negated = Pattern::must_compile(R"(<[^>]+>)");
  EXPECT_EQ(negated.replace_all("x<p\nclass='a'>y", "|"), "x|y");
  const Pattern alternation = Pattern::must_compile(R"(ab|abc)");
  // The earlier alternative ab wins, so c is left over; a longest-match engine would give a lone
  // underscore.
  EXPECT_EQ(alternation.replace_all("abc", "_"), "_c");
  const Pattern optional_group = Pattern::must_compile(R"(a(b)?)");
  const std::optional<Match> m = optional_group.first_match("xa");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->groups[0].has_value());
}

TEST(Pattern, ReplacementIsLiteralAndNotRescanned) {
  const Pattern amp = Pattern::must_compile("&amp;");
  // The inserted & joins the leftover amp; into a new entity, which stays because the search
  // resumes after the matched bytes.
  EXPECT_EQ(amp.replace_all("&amp;amp;", "&"), "&amp;");
  EXPECT_EQ(Pattern::must_compile("x").replace_all("axbx", "$1\\0"), "a$1\\0b$1\\0");
}

TEST(Pattern, EmptyMatchesAdvanceByWholeCharacters) {
  const Pattern empty = Pattern::must_compile("z*");
  // The empty matches fall at offsets 0 and 2; stepping one byte to 1 would put a dash inside the
  // two-byte character.
  EXPECT_EQ(empty.replace_all("\xC3\xA9", "-"), "-\xC3\xA9-");
}

TEST(Pattern, LinearOnInputThatWouldStallABacktracker) {
  const Pattern p = Pattern::must_compile(R"((a|aa)*?b)");
  // Without a b, a backtracker would try exponentially many splits into a and aa.
  const std::string text(200000, 'a');
  EXPECT_FALSE(p.first_match(text).has_value());
}

TEST(Pattern, BadPatternIsAnError) {
  const Result<Pattern> p = Pattern::compile("(unclosed");
  ASSERT_FALSE(p.ok());
  EXPECT_FALSE(p.error().message().empty());
}

}  // namespace
}  // namespace tess::regex
