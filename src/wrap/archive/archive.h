// Unpacking gzip-compressed tar archives over libarchive, refusing every entry that could
// reach outside the target folder or make anything but plain files, folders and symbolic
// links: absolute names, ".." steps, hard links, links whose target leaves the tree (as
// resolved through the links unpacked before it), devices, FIFOs and sockets. Set-user and
// set-group bits are never restored, and the bytes written are held to a budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tess::archive {

// Unpacks `bytes` into the existing folder `dest`, writing at most `budget` bytes of file
// content. Every entry name must start with the folder `top` ("top/..."), or be that folder.
// Errors: "archive_invalid: ..." for an archive that cannot be read, "archive_unsafe: ..."
// for a refused entry and "archive_too_large: ..." for an entry past the budget (nothing
// past either is written), "archive_write: ..." when the disk refuses, whose detail begins
// "the disk is full" when that is why, "archive_unavailable: libarchive.so.13 could not be
// loaded: ..." on a system without libarchive.
Status extract_tar_gz(std::string_view bytes, const std::filesystem::path& dest,
                      std::string_view top, uint64_t budget);

}  // namespace tess::archive
