// Text rules of the local store: the display text of a path (invalid UTF-8 replaced by
// U+FFFD, the form in which paths are stored, compared and returned), UTF-8 checks, and
// trimming of Unicode white space.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tess::store {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The byte offset of the first invalid UTF-8 sequence; nothing when the text is valid.
std::optional<size_t> utf8_error_offset(std::string_view bytes);

// The display text of a path.
std::string path_text(const std::filesystem::path& path);

// `text` without the characters of the Unicode White_Space property at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tess::store
