// The few text operations proxy resolution needs: Unicode White_Space trimming and
// splitting, UTF-8 validation and lossy decoding, and ASCII case folding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tess::net::internal {

// `text` without Unicode White_Space at either end; a view into `text`.
std::string_view trim_space(std::string_view text);

// The runs of `text` between Unicode White_Space; views into `text`.
std::vector<std::string_view> split_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

std::string ascii_lower(std::string_view text);

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace tess::net::internal
