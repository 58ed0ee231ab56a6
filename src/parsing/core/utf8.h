// Small UTF-8 helpers the parsing code shares: strict validation (the WHATWG/Unicode
// definition: no overlong forms, no surrogates, nothing above U+10FFFF), code point
// encoding and counting. Kept here so the kind table needs no Unicode library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tess::parsing {

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// Number of code points of valid UTF-8 text (continuation bytes are not counted).
size_t count_code_points(std::string_view text);

}  // namespace tess::parsing
