// Regular expressions over RE2: linear-time matching, so that no document can make a
// pattern run for hours. Leftmost-first alternation, lazy quantifiers and case-sensitive
// matching over UTF-8 text; negated classes match line breaks too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::regex {

// One match: the whole matched text and each parenthesised group (nullopt when the group
// took no part in the match). The views point into the searched text.
struct Match {
  std::string_view whole;
  std::vector<std::optional<std::string_view>> groups;  // groups[0] is group 1

  std::string_view group(size_t n) const {
    return n >= 1 && n <= groups.size() && groups[n - 1] ? *groups[n - 1] : std::string_view();
  }
};

class Pattern {
 public:
  // Fails with RE2's message for a pattern it cannot compile.
  static Result<Pattern> compile(std::string_view pattern);
  // For the fixed patterns of the code: aborts on a pattern that does not compile.
  static Pattern must_compile(std::string_view pattern);

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // Calls `on_match` for each successive non-overlapping match, left to right, each search
  // resuming at the end of the previous match.
  void for_each_match(std::string_view text,
                      const std::function<void(const Match&)>& on_match) const;
  // The leftmost match.
  std::optional<Match> first_match(std::string_view text) const;
  // Replaces every match with `replacement`, inserted literally (never searched again).
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct Impl;
  explicit Pattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::regex
