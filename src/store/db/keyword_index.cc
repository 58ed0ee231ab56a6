#include "store/db/keyword_index.h"

#include <string>
#include <vector>

#include "base/diag.h"
#include "base/error.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::store {
namespace {

constexpr const char* kCreateTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(\n"
    "  text,\n"
    "  content='chunks',\n"
    "  content_rowid='rowid',\n"
    "  tokenize='trigram'\n"
    ");";

constexpr const char* kCreateInsertTrigger =
    "CREATE TRIGGER IF NOT EXISTS chunks_fts_ai AFTER INSERT ON chunks BEGIN\n"
    "  INSERT INTO chunks_fts(rowid, text) VALUES (new.rowid, new.text);\n"
    "END;";

// Chunks older than the index are not in it; a 'delete' for them would damage the index.
constexpr const char* kCreateDeleteTrigger =
    "CREATE TRIGGER IF NOT EXISTS chunks_fts_ad AFTER DELETE ON chunks BEGIN\n"
    "  INSERT INTO chunks_fts(chunks_fts, rowid, text) SELECT 'delete', old.rowid, old.text\n"
    "    WHERE EXISTS (SELECT 1 FROM chunks_fts_docsize WHERE id=old.rowid);\n"
    "END;";

constexpr const char* kCreateUpdateTrigger =
    "CREATE TRIGGER IF NOT EXISTS chunks_fts_au AFTER UPDATE OF text ON chunks BEGIN\n"
    "  INSERT INTO chunks_fts(chunks_fts, rowid, text) SELECT 'delete', old.rowid, old.text\n"
    "    WHERE EXISTS (SELECT 1 FROM chunks_fts_docsize WHERE id=old.rowid);\n"
    "  INSERT INTO chunks_fts(rowid, text) VALUES (new.rowid, new.text);\n"
    "END;";

// The marker of a trigger that checks membership before its 'delete'.
constexpr std::string_view kGuardMarker = "chunks_fts_docsize";

// Drops the delete and update triggers where they exist in an earlier, unchecked form, so
// that the creation below puts the current ones in their place. One read of the schema
// serves both.
Status drop_unchecked_triggers(sqlite::Connection& conn) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                        conn.prepare("SELECT name, sql FROM sqlite_master WHERE type='trigger' "
                                     "AND name IN ('chunks_fts_ad', 'chunks_fts_au')"));
  std::vector<std::string> unchecked;
  while (true) {
    TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    if (stmt.text_or_empty(1).find(kGuardMarker) == std::string::npos) {
      unchecked.push_back(stmt.text_or_empty(0));
    }
  }
  TESS_TRY(stmt.reset());
  for (const std::string& name : unchecked) {
    TESS_TRY(conn.exec(name == "chunks_fts_ad" ? "DROP TRIGGER chunks_fts_ad"
                                               : "DROP TRIGGER chunks_fts_au"));
  }
  return ok_status();
}

Status create_keyword_index(sqlite::Connection& conn) {
  // Kept or undone as one, so a replaced trigger is never missing while another connection
  // writes, and a failure leaves the rest of the open's transaction as it was.
  TESS_ASSIGN_OR_RETURN(sqlite::Savepoint part, sqlite::Savepoint::begin(conn));
  TESS_TRY(conn.exec(kCreateTable));
  TESS_TRY(conn.exec(kCreateInsertTrigger));
  TESS_TRY(drop_unchecked_triggers(conn));
  TESS_TRY(conn.exec(kCreateDeleteTrigger));
  TESS_TRY(conn.exec(kCreateUpdateTrigger));
  return part.release();
}

}  // namespace

void ensure_fts_index(sqlite::Connection& conn) {
  Status status = create_keyword_index(conn);
  if (!status.ok())
    diag("keyword index", "FTS5 unavailable, keeping LIKE fallback: " + status.error().message());
}

}  // namespace tess::store
