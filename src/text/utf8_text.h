// The few Unicode text operations that chunking, token estimates and the embedders share:
// stepping through UTF-8 one scalar value at a time, the White_Space property and trimming.
// Invalid bytes never stop a walk: each one reads as U+FFFD and counts as one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tess::indexing {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One scalar value decoded from UTF-8 and the number of bytes it took (1 to 4).
struct DecodedChar {
  char32_t value = 0;
  size_t length = 1;
};

// Decodes the character that starts at byte `pos` (pos < text.size()). Overlong forms,
// surrogates, values past U+10FFFF and truncated sequences give U+FFFD for one byte.
DecodedChar decode_utf8_at(std::string_view text, size_t pos);

// Appends the UTF-8 form of `c`; a surrogate or a value past U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without White_Space at both ends; a view into `text`.
std::string_view trim_white_space(std::string_view text);

// `bytes` with each byte that does not start a valid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// Number of scalar values (invalid bytes count one each).
size_t count_chars(std::string_view text);

}  // namespace tess::indexing
