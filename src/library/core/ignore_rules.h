// Ignore rules of a knowledge base: a comma-separated list of simple case-insensitive
// patterns ("node_modules", "*.log", "~$*", "*cache*") that keep build output, caches and
// temporary files out of mounts, scans and the folder watcher. Pure; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tess::library {

// The list of a knowledge base that was given none, and of one whose rules cannot be read.
inline constexpr std::string_view DEFAULT_IGNORE_RULES =
    ".git,node_modules,.venv,venv,__pycache__,dist,build,target,.idea,.vscode,*.tmp,*.pyc,*.pyo,"
    "*.log,*.min.js,*.map,~$*,*.DS_Store";

struct IgnoreRule {
  std::string text;     // as the user wrote it, trimmed; what reports show
  std::string pattern;  // `text` lower-cased; what matching uses

  bool operator==(const IgnoreRule&) const = default;
};

// Split at every comma, each piece trimmed of Unicode white space, empty pieces dropped.
// A blank list gives no rules, and then nothing is ignored. Never fails.
std::vector<IgnoreRule> parse_ignore_rules(std::string_view list);

// Whether the lower-cased pattern matches `name` or `other` (both lower-cased):
// "*x*" contains x, "*x" ends with x, "x*" begins with x, anything else is equality. An
// asterisk elsewhere is an ordinary character; "*" and "**" alone match nothing.
bool match_ignore_rule(std::string_view pattern, std::string_view name, std::string_view other);

// The text of the first rule matching the path's final component; nothing when the path
// has no final component or it is not valid UTF-8.
std::optional<std::string> matching_rule_for_name(std::span<const IgnoreRule> rules,
                                                  const std::filesystem::path& path);

// The text of the first rule matching any component of the path, from the root down; each
// component is tested together with the file name, so a rule that matches the file name
// wins in the first round. The components of the mounted folder's own location take part.
std::optional<std::string> matching_rule_for_path(std::span<const IgnoreRule> rules,
                                                  const std::filesystem::path& path);

}  // namespace tess::library
