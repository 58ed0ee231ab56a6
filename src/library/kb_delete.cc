#include "library/kb_delete.h"

#include <vector>

#include "library/doc_files.h"
#include "library/folder_watch.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state.h"
#include "store/db/row_readers.h"
#include "store/db/settings.h"

namespace tess::library {
namespace {

Result<DocFile> doc_file_from_row(const sqlite::Statement& row) {
  DocFile file;
  TESS_ASSIGN_OR_RETURN(file.path, store::column::Text::read(row, 0));
  TESS_ASSIGN_OR_RETURN(file.source, store::column::Text::read(row, 1));
  return file;
}

struct DeleteOutcome {
  std::vector<DocFile> files;
  bool rows_deleted = false;
  Status status;
};

DeleteOutcome delete_rows(store::AppState& state, const std::string& id) {
  DeleteOutcome out;
  auto db = state.db.lock();
  out.status = [&]() -> Status {
    // Read under the same hold as the delete, so the list is exactly the rows removed.
    TESS_ASSIGN_OR_RETURN(sqlite::Statement select,
                          db->prepare("SELECT path, source FROM docs WHERE kb_id = ?1"));
    TESS_TRY(select.bind_all(id));
    TESS_ASSIGN_OR_RETURN(out.files, store::query_rows(select, doc_file_from_row));
    TESS_ASSIGN_OR_RETURN(sqlite::Statement del, db->prepare("DELETE FROM kbs WHERE id=?1"));
    TESS_TRY(del.bind_all(id));
    TESS_TRY(del.run());
    out.rows_deleted = true;
    return store::clear_fts_kb_state(*db, id);
  }();
  return out;
}

}  // namespace

Status kb_delete(store::AppState& state, const std::string& id, bool delete_files) {
  stop_folder_watch(state, id);
  DeleteOutcome outcome = delete_rows(state, id);
  // The rows may be gone even when clearing the keyword-index state failed afterwards.
  if (outcome.rows_deleted) retrieval::invalidate_vector_cache(state.vector_cache);
  // Files go last: once the rows are gone nothing refers to them any more, and a failed
  // delete has removed none.
  if (delete_files && outcome.rows_deleted) (void)remove_doc_files(outcome.files, state.data_dir);
  return outcome.status;
}

}  // namespace tess::library
