// The document-row operations the index run, the folder watcher and the document deletion
// share besides the write itself: the indexed test, the rows of failed documents and the
// removal of a vanished file's row. Functions taking `AppState` lock the database
// themselves (call them without it); those taking a connection expect the lock held.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// Prefix of the error of a document whose earlier version stays searchable.
inline constexpr std::string_view kStalePrefix = "stale:";

// True when the row exists with status 'indexed'; false on any failure, and when the
// database lock carries its failure mark.
bool doc_is_indexed(AppState& state, std::string_view doc_id);

// For each path in order, the row still in 'indexing' becomes 'failed' with the message;
// rows in any other status are untouched. A row the disk refused to change keeps its
// failure in `state.unwritten_outcomes` (unless an outcome is held for it already).
void mark_doc_failed(AppState& state, std::string_view kb_id,
                     std::span<const std::filesystem::path> paths, std::string_view message);

struct DocFailure {
  std::string error;   // the text shown for the document
  std::string status;  // "indexed" (earlier version kept) or "failed"
};

// A document whose parse, embedding or store step failed. Indexed before: it stays
// 'indexed' and searchable with the error "stale:<error>" (skipped when the lock carries
// its failure mark). Otherwise it becomes 'failed', its row created when missing.
// Statement errors are ignored.
DocFailure record_doc_failure(AppState& state, std::string_view kb_id, std::string_view doc_id,
                              const std::filesystem::path& path, std::string_view source,
                              std::string_view error, bool was_indexed);
// The same on the connection of a caller that holds the lock (a failure mark included).
DocFailure record_doc_failure(sqlite::Connection& conn, std::string_view kb_id,
                              std::string_view doc_id, const std::filesystem::path& path,
                              std::string_view source, std::string_view error, bool was_indexed);

// Creates the 'failed' row (hash '', not searchable) or marks this knowledge base's
// existing row failed with the new error, path and time. A row of another knowledge base
// with the same id is left alone. Errors are ignored.
void insert_failed_doc(sqlite::Connection& conn, std::string_view kb_id, std::string_view doc_id,
                       const std::filesystem::path& path, std::string_view source,
                       std::string_view error);

// Removes the row of a file that left its folder, with its pages, chunks and vectors; no
// tombstone. Empties the vector cache after releasing the lock, whether or not the delete
// succeeded. The engine's message on failure.
Status delete_doc_by_path(AppState& state, std::string_view kb_id,
                          const std::filesystem::path& path);

}  // namespace tess::store
