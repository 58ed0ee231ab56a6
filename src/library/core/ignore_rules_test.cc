/*
 * Tests the ignore rules from parsing up to whole paths. The parsing tests look at how a list is
 * split, trimmed and lower-cased, and the pattern test calls match_ignore_rule directly with
 * lower-case input. The lookup tests feed parsed rules to the name and path functions and expect
 * the rule's text as written, or nothing. Table cases run under SCOPED_TRACE, so a failure names
 * its row.
 */
#include "library/core/ignore_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tess::library {
namespace {

// Keeps the texts only; patterns are checked separately where their form matters.
std::vector<std::string> texts(const std::vector<IgnoreRule>& rules) {
  std::vector<std::string> out;
  for (const IgnoreRule& r : rules) out.push_back(r.text);
  return out;
}

TEST(ParseIgnoreRules, TrimsAndDropsEmptyPieces) {
  struct Case {
    const char* list;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"  .git , ,*.LOG,,\t~$* \n", {".git", "*.LOG", "~$*"}},
      {"", {}},
      {" , ,,\t, ", {}},
      {"\u3000dist\u00a0", {"dist"}},  // Unicode white space, not only ASCII blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(texts(parse_ignore_rules(c.list)), c.want);
  }
}

TEST(ParseIgnoreRules, DefaultListHasEighteenRulesInOrder) {
  // The length pins the default text itself, so an edit that keeps eighteen rules but changes the
  // size is noticed too.
  EXPECT_EQ(DEFAULT_IGNORE_RULES.size(), 126u);
  const std::vector<IgnoreRule> rules = parse_ignore_rules(DEFAULT_IGNORE_RULES);
  ASSERT_EQ(rules.size(), 18u);
  EXPECT_EQ(rules.front().text, ".git");
  EXPECT_EQ(rules.back().text, "*.DS_Store");
  EXPECT_EQ(rules.back().pattern, "*.ds_store");
}

// Lower-casing has to see the whole word: the first Σ becomes σ, but the one at the end becomes ς,
// which a letter-by-letter mapping would miss.
TEST(ParseIgnoreRules, PatternIsFullUnicodeLowerCase) {
  const std::vector<IgnoreRule> rules = parse_ignore_rules("ÄRGER*,ΣΟΦΟΣ");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].text, "ÄRGER*");
  EXPECT_EQ(rules[0].pattern, "ärger*");
  EXPECT_EQ(rules[1].pattern, "σοφος");  // final sigma
}

// Each form has a near miss beside its hit. "*cache*" is cut to "cache", which "__pycache__"
// contains and "cach" does not.
TEST(MatchIgnoreRule, PatternForms) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"*.min.js", "app.min.js", true},
      {"*.min.js", "app.js", false},
      {"~$*", "~$draft.docx", true},
      {"~$*", "draft~$.docx", false},
      {"*cache*", "__pycache__", true},
      {"*cache*", "cach", false},
      {"node_modules", "node_modules", true},
      {"node_modules", "node_modules2", false},
      {"*", "anything", false},
      {"**", "anything", false},
      {"*", "", false},
      {"a*b", "a*b", true},
      {"a*b", "axb", false},
      {"***", "a*b", true},  // contains "*"
      {"***", "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(match_ignore_rule(c.pattern, c.name, c.name), c.want);
    // The second text counts as much as the first.
    EXPECT_EQ(match_ignore_rule(c.pattern, "zzz-unrelated", c.name), c.want);
  }
}

TEST(MatchingRuleForName, CaseInsensitiveOnBothSidesAndAnswersTheRuleAsWritten) {
  const std::vector<IgnoreRule> rules = parse_ignore_rules(DEFAULT_IGNORE_RULES);
  // All three spellings fold to ".ds_store", which ends with the cut pattern ".ds_store", and the
  // answer keeps the capitals of the rule.
  for (const char* name : {".DS_Store", ".ds_store", ".DS_STORE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(matching_rule_for_name(rules, std::filesystem::path("/x") / name), "*.DS_Store");
  }
  EXPECT_EQ(matching_rule_for_name(rules, "/x/Node_Modules"), "node_modules");
  // Only "index.js" is looked at here, so a folder rule does not reach the files below the folder;
  // matching_rule_for_path does that.
  EXPECT_EQ(matching_rule_for_name(rules, "/x/node_modules/index.js"), std::nullopt);
}

TEST(MatchingRuleForName, NoNameMeansNoAnswer) {
  // A rule with an empty pattern would match the empty name; it is never tested.
  const std::vector<IgnoreRule> rules = {IgnoreRule{"", ""}};
  // A trailing slash leaves the path without a final component, so even a folder that a rule names
  // gets no answer in this form.
  EXPECT_EQ(matching_rule_for_name(rules, "/x/dir/"), std::nullopt);
  EXPECT_EQ(matching_rule_for_name(rules, ""), std::nullopt);
}

TEST(MatchingRuleForName, InvalidUtf8NameMatchesNothing) {
  const std::vector<IgnoreRule> rules = parse_ignore_rules("*.log");
  // The name does end in ".log", but the invalid byte stops the lookup before any rule is tried.
  EXPECT_EQ(matching_rule_for_name(rules, "/x/bad\xff.log"), std::nullopt);
}

TEST(MatchingRuleForPath, ComponentsAndFileName) {
  struct Case {
    // A plain C string, so DEFAULT_IGNORE_RULES.data() fits only because that view covers a whole
    // literal with its closing null.
    const char* rules;
    const char* path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {DEFAULT_IGNORE_RULES.data(), "/home/u/proj/node_modules/index.js", "node_modules"},
      {DEFAULT_IGNORE_RULES.data(), "/home/u/proj/src/index.js", std::nullopt},
      // The file name takes part in the first round, so it beats a folder rule listed first.
      {".git,*.tmp", "/work/.git/notes.tmp", "*.tmp"},
      {".git,*.tmp", "/work/.git/notes.md", ".git"},
      // A parent of the mounted folder counts like any other component.
      {DEFAULT_IGNORE_RULES.data(), "/srv/dist/site/readme.md", "dist"},
      {"BUILD", "/a/Build/x.c", "BUILD"},
      {"", "/a/build/x.c", std::nullopt},
      {" , ,", "/a/build/x.c", std::nullopt},
      {"*,**", "/a/build/x.tmp", std::nullopt},
      // An invalid byte in a folder name is tested in its replaced form.
      {"bad\uFFFD", "/a/bad\xff/x.c", "bad\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " | " + c.path);
    // For ".git,*.tmp" and "/work/.git/notes.tmp" the first component is "/": ".git" fails on it
    // and on the file name, then "*.tmp" matches the file name before the ".git" folder is
    // reached.
    EXPECT_EQ(matching_rule_for_path(parse_ignore_rules(c.rules), c.path), c.want);
  }
}

}  // namespace
}  // namespace tess::library
