// Small UTF-8 helpers the parsing code shares: strict validation and code point encoding
// (the ones of base, under the names the readers use) and code point counting. Kept here so
// the kind table needs no Unicode library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tess::parsing {

using tess::append_utf8;
using tess::is_valid_utf8;

// Number of code points of valid UTF-8 text (continuation bytes are not counted).
size_t count_code_points(std::string_view text);

}  // namespace tess::parsing
