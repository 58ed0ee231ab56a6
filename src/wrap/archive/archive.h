// Unpacking gzip-compressed tar archives over libarchive, refusing every entry that could
// reach outside the target folder or make anything but plain files, folders and symbolic
// links: absolute names, ".." steps, hard links, links whose target leaves the tree,
// devices, FIFOs and sockets. Set-user and set-group bits are never restored.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tess::archive {

// Unpacks `bytes` into the existing folder `dest`. Every entry name must start with the
// folder `top` ("top/..."), or be that folder. Errors: "archive_invalid: ..." for an
// archive that cannot be read, "archive_unsafe: ..." for a refused entry (nothing past it
// is written), "archive_write: ..." when the disk refuses.
Status extract_tar_gz(std::string_view bytes, const std::filesystem::path& dest,
                      std::string_view top);

}  // namespace tess::archive
