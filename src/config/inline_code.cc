/*
 * Scans a page once from front to back for script and style elements and collects the text between
 * their tags. Searching is done on a lower-cased copy, while the results are cut from the
 * original, because a hash depends on the exact bytes; this needs both texts to have equal
 * offsets.
 */
#include "config/inline_code.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/ascii.h"

namespace tess::config {
namespace {

// The cast matters: isspace is undefined for negative values, which a byte above 127 can be as a
// plain char.
bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A tag name ends at white space, ">" or "/".
bool tag_boundary(char c) { return c == '>' || c == '/' || space(c); }

bool has_src_attribute(std::string_view attrs) {
  for (size_t at = attrs.find("src"); at != std::string_view::npos;
       at = attrs.find("src", at + 1)) {
    // Rules out "data-src"; the "=" test below rules out "srcset".
    const bool starts = at == 0 || space(attrs[at - 1]);
    size_t after = at + 3;
    while (after < attrs.size() && space(attrs[after])) ++after;
    if (starts && after < attrs.size() && attrs[after] == '=') return true;
  }
  return false;
}

}  // namespace

std::vector<InlineCode> inline_code(std::string_view html) {
  const std::string low = ascii_lower(html);
  std::vector<InlineCode> out;
  size_t pos = 0;
  for (;;) {
    const size_t script = low.find("<script", pos);
    const size_t style = low.find("<style", pos);
    // npos is the largest value, so the minimum is the nearer tag, or npos when neither is left.
    const size_t start = std::min(script, style);
    if (start == std::string::npos) break;
    const bool is_style = start == style;
    const std::string_view tag = is_style ? "style" : "script";
    const size_t name_end = start + 1 + tag.size();
    if (name_end >= low.size() || !tag_boundary(low[name_end])) {
      pos = name_end;
      continue;
    }
    const size_t open_end = low.find('>', name_end);
    if (open_end == std::string::npos) break;
    const std::string close = "</" + std::string(tag);
    const size_t close_at = low.find(close, open_end + 1);
    if (close_at == std::string::npos) break;
    const std::string_view attrs = std::string_view(low).substr(name_end, open_end - name_end);
    if (is_style || !has_src_attribute(attrs)) {
      out.push_back(InlineCode{is_style ? CspHashKind::kStyle : CspHashKind::kScript,
                               html.substr(open_end + 1, close_at - open_end - 1)});
    }
    // Continuing behind the closing tag's name keeps tag-like text inside a script from being
    // taken for an element.
    pos = close_at + close.size();
  }
  return out;
}

}  // namespace tess::config
