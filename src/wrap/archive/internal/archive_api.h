// The libarchive functions the unpacker calls, resolved from libarchive.so.13 by the first
// unpack: only the updater unpacks, so a start never maps libarchive and what it brings.
// Internal to wrap/archive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "base/shared_library.h"

namespace tess::archive::internal {

// clang-format off
#define TESS_ARCHIVE_FUNCTIONS(X, P)                                                              \
  X(P, read_new) X(P, read_free) X(P, read_support_filter_gzip) X(P, read_support_format_tar)     \
  X(P, read_open_memory) X(P, read_next_header) X(P, read_data_block) X(P, write_disk_new)        \
  X(P, write_free) X(P, write_disk_set_options) X(P, write_header) X(P, write_data_block)         \
  X(P, write_finish_entry) X(P, write_close) X(P, error_string) X(P, entry_pathname)              \
  X(P, entry_hardlink) X(P, entry_filetype) X(P, entry_symlink) X(P, entry_size)                  \
  X(P, entry_copy_pathname) X(P, entry_set_mode) X(P, entry_mode)
// clang-format on

TESS_C_API(ArchiveFunctions, TESS_ARCHIVE_FUNCTIONS, archive_);

struct ArchiveApi : ArchiveFunctions {
  decltype(&::archive_errno) error_number = nullptr;  // errno is a macro, so not a member name
};

// Loads libarchive once for the process. The error is "archive_unavailable: libarchive.so.13
// could not be loaded: ...".
Result<const ArchiveApi*> load_libarchive();

// The loaded table; only for code that holds a libarchive handle.
const ArchiveApi& libarchive();

}  // namespace tess::archive::internal
