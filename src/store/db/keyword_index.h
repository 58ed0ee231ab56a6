// The keyword index `chunks_fts`: an FTS5 table over the chunk texts (external content
// 'chunks', content rowid = the chunk's rowid, trigram tokenizer) and the three triggers that
// keep it in step with `chunks`.
#pragma once

#include <string_view>

#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::store {

// True inside a statement over `chunks` when that chunk row is in the keyword index: when
// `chunks_fts_docsize` (the FTS5 table's own per-row table, keyed by `id` = rowid) holds its
// rowid. Chunks written after `chunks_fts` was created enter it through the insert trigger;
// chunks of a file that predates it do not, until the lazy per-knowledge-base build copies
// them. Both directions of this test matter on the engine we ship (SQLite 3.40): an FTS5
// 'delete' for a rowid the index does not hold fails with "database disk image is
// malformed", and an indexed row inserted again is held twice. So the lazy build copies only
// rows for which it is false, e.g.
//   SELECT rowid, text FROM chunks WHERE kb_id=?1 AND rowid>?2 AND rowid<=?3
//     AND NOT EXISTS (SELECT 1 FROM chunks_fts_docsize WHERE id=chunks.rowid) ORDER BY rowid
// and nothing writes `chunks` with INSERT OR REPLACE: the rows REPLACE removes fire no
// delete trigger, and their index entries would stay behind.
inline constexpr std::string_view kChunkInKeywordIndexSql =
    "EXISTS (SELECT 1 FROM chunks_fts_docsize WHERE id=chunks.rowid)";

// Creates `chunks_fts` and its triggers when missing, and replaces delete or update triggers
// of an earlier version that did not check whether the index holds the row, kept or undone
// as one: the delete and update triggers issue 'delete' only for rows the index holds.
// On failure (an engine without FTS5 or its trigram tokenizer) it writes "keyword index:
// FTS5 unavailable, keeping LIKE fallback: <message>" to standard error and the application
// works without the index; keyword search then scans.
void ensure_fts_index(sqlite::Connection& conn);

}  // namespace tess::store
