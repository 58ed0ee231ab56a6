// White-space handling shared by the readers. "White space" is the Unicode White_Space
// property throughout, never just ASCII blanks.
#pragma once

#include <string_view>

namespace tess::parsing {

// Trims Unicode White_Space at both ends / at the end of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);
// True when the text holds at least one character that is not White_Space.
bool has_non_white_space(std::string_view text);

}  // namespace tess::parsing
