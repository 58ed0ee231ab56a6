// The commands that take documents out of a knowledge base or out of indexing while an
// index run may be working on them: doc_delete, doc_clear_failed and kb_clear_docs delete
// rows (leaving tombstones, so that mounts, watchers and runs do not bring them back),
// doc_stop_index ends the indexing of documents and keeps what was indexed, and
// doc_cancel_index empties documents and sets them back to 'pending'. A document being
// indexed enters the stop set before its rows change; a committed change empties the
// vector cache. Every error is the database engine's text; a failure mark on the database
// lock is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::library {

// In one transaction on `conn` (the caller holds the database lock), for each id in order:
// the tombstone of its (knowledge base, path), then its vectors, chunks, pages and row. The
// number of rows deleted; all or nothing.
Result<int64_t> delete_document_rows(sqlite::Connection& conn, const std::vector<std::string>& ids);

Status doc_delete(store::AppState& state, const std::vector<std::string>& doc_ids);

// Only documents in 'indexing' change: with chunks to 'indexed' (progress 100, searchable),
// without to 'pending'; both keep index_stopped 1 until a run passes them over. Stops at
// the first failed update; earlier documents keep their new state.
Status doc_stop_index(store::AppState& state, const std::vector<std::string>& doc_ids);

// The number of documents set back to 'pending'.
Result<int64_t> doc_cancel_index(store::AppState& state, const std::vector<std::string>& doc_ids);

// The number of failed documents deleted.
Result<int64_t> doc_clear_failed(store::AppState& state, const std::string& kb_id);

// Deletes every document of the knowledge base; cancels the active run when it holds one.
Status kb_clear_docs(store::AppState& state, const std::string& kb_id);

}  // namespace tess::library
