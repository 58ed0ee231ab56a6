/*
 * Resolves the libarchive function table on first use and keeps the outcome, success or failure,
 * in a function-local static, so later calls reuse it without another load attempt.
 */
#include "wrap/archive/internal/archive_api.h"

namespace tess::archive::internal {

Result<const ArchiveApi*> load_libarchive() {
  static const Result<ArchiveApi> loaded =
      load_table<ArchiveApi>("libarchive.so.13", "archive_unavailable",
                             [](const SharedLibrary& library, ArchiveApi& table) -> Status {
                               TESS_TRY(ArchiveFunctions::resolve(library, table));
                               return library.resolve(table.error_number, "archive_errno");
                             });
  return table_of(loaded);
}

// Dereferences the Result and then its pointer without checking for an error, so a load must
// already have succeeded.
const ArchiveApi& libarchive() { return **load_libarchive(); }

}  // namespace tess::archive::internal
