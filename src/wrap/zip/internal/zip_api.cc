/*
 * Resolves the libzip functions on first use into a static that is initialized once even with
 * several threads, so a failed load is also kept and returned to later callers.
 */
#include "wrap/zip/internal/zip_api.h"

namespace tess::zip::internal {

Result<const ZipApi*> load_libzip() {
  static const Result<ZipApi> loaded = load_table<ZipApi>("libzip.so.4", "zip_unavailable");
  return table_of(loaded);
}

const ZipApi& libzip() { return **load_libzip(); }

}  // namespace tess::zip::internal
