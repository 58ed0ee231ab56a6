// The character classes and the lower-casing that the query splitters, the query classes and
// the evidence selection share. Lengths and positions count Unicode scalar values, never
// bytes (base/utf8.h); invalid UTF-8 reads as U+FFFD, one per invalid byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tess::retrieval {

// U+3400..U+4DBF or U+4E00..U+9FFF.
constexpr bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF);
}

// Alphabetic (the Unicode derived property) or numeric (general category Nd, Nl or No).
// The two CJK ranges are alphabetic, so this holds for them too.
bool is_alphanumeric(char32_t c);

// Lowers a text of ASCII and of characters without case (CJK ideographs and punctuation,
// kana, hangul, general punctuation) into `out`, which has room for `text.size()` bytes (the
// lowered text of this shape has the text's length) and may be the text's own bytes; false,
// with `out` partly written, when a character of the text needs icu::to_lower.
bool lower_shaped_into(std::string_view text, char* out);

// icu::to_lower for texts read many at a time, into `buffer`: a text of the shape above is
// lowered in one pass by mapping its ASCII capitals; only another text goes through
// icu::to_lower. The view is valid while `buffer` is unchanged.
std::string_view lower_text_view(std::string_view text, std::string& buffer);

}  // namespace tess::retrieval
