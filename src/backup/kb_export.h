// The knowledge-base export: one knowledge base with its documents, pages, chunks, vectors,
// sessions and messages read under the database lock and rendered as one backup document
// (format "tessaloom-kb-backup", version 2), returned whole as text. Nothing is written.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "store/app_state_fwd.h"
#include "wrap/sqlite/sqlite_fwd.h"

namespace tess::backup {

// Row builders, one per statement of the export. Each gives the record's JSON object, or
// the database layer's conversion error of the first column that fails its typed read.
Result<Json> backup_doc_json(const sqlite::Statement& row);
Result<Json> backup_page_json(const sqlite::Statement& row);
Result<Json> backup_chunk_json(const sqlite::Statement& row);
Result<Json> backup_vector_json(const sqlite::Statement& row);
Result<Json> backup_session_json(const sqlite::Statement& row);
Result<Json> backup_message_json(const sqlite::Statement& row);

// The rendered document. The caller holds the connection exclusively for the whole call.
// Errors: "kb_not_found: Knowledge base not found" when the knowledge-base row is missing or
// cannot be read; otherwise the first failing statement's or column's database error.
Result<std::string> build_kb_backup(sqlite::Connection& conn, std::string_view kb_id);

// build_kb_backup under the database lock, held until the text is rendered. A lock with the
// failure mark is used all the same: the export only reads.
Result<std::string> kb_export_body(store::AppState& state, std::string_view kb_id);

// The command: the backup text as one JSON string value, or the error text unchanged.
Result<std::string> kb_export(store::AppState& state, std::string id);

}  // namespace tess::backup
