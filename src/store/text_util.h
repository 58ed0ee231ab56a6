// The display text of a path: its bytes with invalid UTF-8 replaced by U+FFFD (one per
// maximal subpart), the form in which paths are stored, compared and returned.
#pragma once

#include <filesystem>
#include <string>

namespace tess::store {

std::string path_text(const std::filesystem::path& path);

}  // namespace tess::store
