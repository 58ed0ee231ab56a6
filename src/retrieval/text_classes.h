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

// icu::to_lower for texts read many at a time: a text of ASCII and caseless characters
// is lowered by indexing::lower_shaped (itself when nothing changes, else a copy in
// `buffer`); only another text goes through icu::to_lower, into `buffer`. The view is valid
// while the text and `buffer` are unchanged.
std::string_view lower_text_view(std::string_view text, std::string& buffer);

}  // namespace tess::retrieval
