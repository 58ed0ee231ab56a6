/*
 * Parses a comma-separated list into rules and tests names and paths against them. Each rule keeps
 * its text for answers and a lower-cased pattern for matching, so names must be lower-cased too
 * before they reach match_ignore_rule. The two lookups do that, one for the final component alone
 * and one for each component in turn, and return the text of the first rule that hits.
 */
#include "library/core/ignore_rules.h"

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "wrap/icu/icu.h"

namespace tess::library {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The lower-cased final component, or nothing when there is none or it is not valid UTF-8.
std::optional<std::string> lower_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return icu::to_lower(name);
}

}  // namespace

std::vector<IgnoreRule> parse_ignore_rules(std::string_view list) {
  std::vector<IgnoreRule> rules;
  while (true) {
    const size_t comma = list.find(',');
    // With no comma left, the count is npos and substr takes the rest, so the last piece is
    // handled before the loop ends.
    const std::string_view piece = trim_white_space(list.substr(0, comma));
    if (!piece.empty()) {
      // Rules come from the database as text; a stray invalid byte must not make the
      // lower-casing fail, so it is replaced first.
      std::string text = utf8_lossy_per_byte(piece);
      std::string pattern = icu::to_lower(text);
      rules.push_back(IgnoreRule{std::move(text), std::move(pattern)});
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return rules;
}

bool match_ignore_rule(std::string_view p, std::string_view name, std::string_view other) {
  // Must come before the cuts below: for "*" alone, size() - 2 would wrap round, and the empty
  // remainder would be found in every text.
  if (p == "*" || p == "**") return false;
  const bool first = p.starts_with('*');
  const bool last = p.ends_with('*');
  if (first && last) {
    const std::string_view x = p.substr(1, p.size() - 2);
    return contains(name, x) || contains(other, x);
  }
  if (first) {
    const std::string_view x = p.substr(1);
    return other.ends_with(x) || name.ends_with(x);
  }
  if (last) {
    const std::string_view x = p.substr(0, p.size() - 1);
    return name.starts_with(x) || other.starts_with(x);
  }
  return name == p || other == p;
}

std::optional<std::string> matching_rule_for_name(std::span<const IgnoreRule> rules,
                                                  const std::filesystem::path& path) {
  if (rules.empty()) return std::nullopt;
  const std::optional<std::string> name = lower_file_name(path);
  if (!name) return std::nullopt;
  for (const IgnoreRule& rule : rules) {
    if (match_ignore_rule(rule.pattern, *name, *name)) return rule.text;
  }
  return std::nullopt;
}

std::optional<std::string> matching_rule_for_path(std::span<const IgnoreRule> rules,
                                                  const std::filesystem::path& path) {
  if (rules.empty()) return std::nullopt;
  // A missing or invalid file name becomes the empty string instead of ending the search, since
  // the folders above it can still match. No parsed pattern matches an empty name.
  const std::string file = lower_file_name(path).value_or(std::string());
  for (const std::filesystem::path& component : path) {
    // Unlike matching_rule_for_name, invalid bytes are replaced here, so such a component is still
    // tested.
    const std::string c = icu::to_lower(utf8_lossy_per_byte(component.native()));
    for (const IgnoreRule& rule : rules) {
      if (match_ignore_rule(rule.pattern, c, file)) return rule.text;
    }
  }
  return std::nullopt;
}

}  // namespace tess::library
