// Unicode white space: the White_Space property, and trimming and splitting on it. Text is
// walked with the per-byte rule of base/utf8.h, so an invalid byte is never white space and
// stops a trim.
#pragma once

#include <string_view>
#include <vector>

namespace tess {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without White_Space at both ends / at its end; views into `text`.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// True when the text holds a character that is not White_Space.
inline bool has_non_white_space(std::string_view text) { return !trim_white_space(text).empty(); }

// The runs of `text` between White_Space; views into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace tess
