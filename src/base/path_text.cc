/*
 * Passes a path's native bytes through utf8_lossy to get text.
 */
#include "base/path_text.h"

#include "base/utf8.h"

namespace tess {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace tess
