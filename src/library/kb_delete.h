// Deleting a knowledge base: its watcher, its rows (documents with their pages, chunks,
// vectors and keyword entries, by cascade) and, on request, its documents' own files.
#pragma once

#include <string>

#include "base/error.h"
#include "store/app_state_fwd.h"

namespace tess::library {

// In this order: stop the folder watcher; under one hold of the database lock read the
// documents' paths and delete the knowledge base and its keyword-index state; empty the
// vector cache; then, when `delete_files` is set and the rows are gone, remove the files
// (see doc_files.h). A failed delete removes no file. Tombstones and the sessions and
// traces that name the knowledge base stay. An unknown id is no error.
Status kb_delete(store::AppState& state, const std::string& id, bool delete_files);

}  // namespace tess::library
