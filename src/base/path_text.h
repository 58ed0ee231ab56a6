// The display text of a path: its bytes with invalid UTF-8 replaced by U+FFFD (one per
// maximal subpart), the form in which paths are stored, compared, returned and shown in
// messages.
#pragma once

#include <filesystem>
#include <string>

namespace tess {

std::string path_text(const std::filesystem::path& path);

}  // namespace tess
