// The two text conversions the ignore rules and the folder scan need: a path component as
// valid UTF-8 (each invalid byte replaced by U+FFFD) and full Unicode lower-casing, with a
// fast path for the ASCII names that make up nearly every folder tree.
#pragma once

#include <string>
#include <string_view>

namespace tess::library {

// `bytes` with each byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string utf8_replacing(std::string_view bytes);

// Full Unicode lower-casing (the root locale's mapping, special cases included) of valid
// UTF-8 text.
std::string fold_lower(std::string_view valid_utf8);

}  // namespace tess::library
