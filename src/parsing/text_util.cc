/*
 * Trims text by decoding one code point at a time from either end until one is not white space.
 * The results are views into the caller's text, so they must not outlive it.
 */
#include "parsing/text_util.h"

#include <cstdint>

namespace tess::parsing {
namespace {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8; returns its length in bytes.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is shortened, so no byte past it is read.
  if (i + len > s.size()) len = s.size() - i;
  // The mask keeps the payload bits of the lead byte. For E3 80 80 the length is 3 and the mask
  // 0F, leaving 3; two shifts by 6 then give U+3000.
  cp = len == 1 ? b : b & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return len;
}

// Start of the code point that ends just before `end`.
size_t previous_start(std::string_view s, size_t end) {
  // Needs `end` above zero, or the subtraction would wrap around.
  size_t i = end - 1;
  while (i > 0 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_end_white_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    const size_t start = previous_start(text, end);
    char32_t cp = 0;
    decode_at(text, start, cp);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const size_t len = decode_at(text, begin, cp);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  return trim_end_white_space(text.substr(begin));
}

bool has_non_white_space(std::string_view text) { return !trim_white_space(text).empty(); }

}  // namespace tess::parsing
