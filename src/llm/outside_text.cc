/*
 * Prepares outside text for use in an error text, in a fixed order: mask the key, repair the
 * UTF-8, then blank controls and cut in one pass over the characters. Masking comes before the cut
 * because a key lying across the limit would otherwise no longer match and would leave its first
 * part visible.
 */
#include "llm/outside_text.h"

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "llm/internal/text.h"

namespace tess::llm {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would never end.
  if (from.empty()) return;
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string mask_key(std::string_view text, std::string_view api_key) {
  std::string out(text);
  const std::string_view trimmed = trim_white_space(api_key);
  if (trimmed.empty()) return out;
  // The longer form first, so the trimmed one cannot leave its blanks behind.
  replace_all(out, api_key, kMaskedKey);
  replace_all(out, trimmed, kMaskedKey);
  return out;
}

std::string clean_outside_text(std::string_view text, std::string_view api_key) {
  const std::string masked = utf8_lossy_per_byte(mask_key(text, api_key));
  std::string out;
  out.reserve(masked.size());
  size_t chars = 0;
  for (size_t pos = 0; pos < masked.size();) {
    const DecodedChar c = decode_utf8_at(masked, pos);
    // Tested before the next character is added, so a text of exactly 500 characters stays whole
    // and a longer one becomes 500 plus the ellipsis.
    if (chars == kOutsideTextChars) {
      out += "…";
      break;
    }
    if (is_control(c.value)) {
      out.push_back(' ');
    } else {
      out.append(masked, pos, c.length);
    }
    pos += c.length;
    ++chars;
  }
  return out;
}

}  // namespace tess::llm
