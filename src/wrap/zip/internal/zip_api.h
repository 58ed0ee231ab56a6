// The libzip functions the reader calls, resolved from libzip.so.4 when the first archive is
// opened (an Office document, an EPUB, a backup), so that a start never maps libzip.
// Internal to wrap/zip.
#pragma once

#include <zip.h>

#include "base/shared_library.h"

namespace tess::zip::internal {

// clang-format off
#define TESS_ZIP_FUNCTIONS(X, P)                                                                  \
  X(P, source_filep_create) X(P, source_free) X(P, open_from_source) X(P, discard)                \
  X(P, get_num_entries) X(P, get_name) X(P, name_locate) X(P, fopen_index) X(P, fread)            \
  X(P, fclose) X(P, strerror) X(P, file_strerror) X(P, error_init) X(P, error_strerror)           \
  X(P, error_fini)
// clang-format on

TESS_C_API(ZipApi, TESS_ZIP_FUNCTIONS, zip_);

// Loads libzip once for the process. The error is "zip_unavailable: libzip.so.4 could not be
// loaded: ...".
Result<const ZipApi*> load_libzip();

// The loaded table; only for code that holds a libzip handle, so load_libzip succeeded.
const ZipApi& libzip();

}  // namespace tess::zip::internal
