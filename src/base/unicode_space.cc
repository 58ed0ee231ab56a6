#include "base/unicode_space.h"

#include <cstdint>

#include "base/utf8.h"

namespace tess {

std::string_view trim_end_white_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // The last character starts at the last byte that does not continue a sequence; a
    // well-formed sequence cannot take in a byte before its lead, so this is the character
    // a walk from the front ends with.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Sequence s = utf8_sequence_at(text, start);
    if (!s.valid || s.length != end - start || !is_white_space(s.value)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const DecodedChar c = decode_utf8_at(text, begin);
    if (!is_white_space(c.value)) break;
    begin += c.length;
  }
  return trim_end_white_space(text.substr(begin));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t word_start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8_at(text, pos);
    const bool space = is_white_space(c.value);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += c.length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace tess
