// UTF-8 rules every area shares: strict validation (no overlong forms, no surrogates,
// nothing above U+10FFFF) and encoding one code point. Kept in base so the wrappers,
// the readers and the backup reader apply one definition of well-formed text.
#pragma once

#include <string>
#include <string_view>

namespace tess {

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `cp`, which must be at most U+10FFFF; the caller decides what a
// surrogate should become.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tess
