/*
 * Passes the path's native bytes to utf8_lossy, which keeps valid text unchanged.
 */
#include "store/text_util.h"

#include "base/utf8.h"

namespace tess::store {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace tess::store
