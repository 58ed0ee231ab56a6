#include "parsing/paginate.h"

#include <string>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace tess::parsing {

std::vector<PageText> paginate_text(std::string_view text) {
  std::vector<PageText> pages;
  std::string buffer;
  size_t buffer_chars = 0;
  uint32_t counter = 1;
  const auto close_page = [&] {
    pages.push_back({counter++, std::string(trim_white_space(buffer))});
    buffer.clear();
    buffer_chars = 0;
  };

  size_t pos = 0;
  while (pos <= text.size()) {
    // Line ends: LF, CR LF or a lone CR.
    size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = trim_end_white_space(text.substr(pos, end - pos));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      pos = end + 2;
    } else {
      pos = end + 1;
    }
    if (has_non_white_space(line)) {
      buffer.append(line);
      buffer.push_back('\n');
      buffer_chars += count_chars(line) + 1;
    } else if (!buffer.empty()) {
      // Only non-blank lines and line feeds enter the buffer, so a non-empty buffer
      // always holds text.
      buffer.append("\n\n");
      buffer_chars += 2;
    } else {
      continue;
    }
    if (buffer_chars >= kPageChars) close_page();
  }
  if (has_non_white_space(buffer)) close_page();
  if (pages.empty()) pages.push_back({1, ""});
  return pages;
}

}  // namespace tess::parsing
