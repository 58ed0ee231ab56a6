#include "store/db/keyword_index.h"

#include <string>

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

// Drops the trigger when it exists in an earlier, unchecked form, so that the creation below
// puts the current one in its place.
Status drop_unchecked_trigger(sqlite::Connection& conn, std::string_view name,
                              const char* drop_sql) {
  TESS_ASSIGN_OR_RETURN(
      sqlite::Statement stmt,
      conn.prepare("SELECT sql FROM sqlite_master WHERE type='trigger' AND name=?1"));
  TESS_TRY(stmt.bind(1, name));
  TESS_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return ok_status();
  const std::string sql = stmt.text_or_empty(0);
  TESS_TRY(stmt.reset());
  if (sql.find(kGuardMarker) != std::string::npos) return ok_status();
  return conn.exec(drop_sql);
}

Status create_keyword_index(sqlite::Connection& conn) {
  // One transaction, so a replaced trigger is never missing while another connection writes.
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  TESS_TRY(conn.exec(kCreateTable));
  TESS_TRY(conn.exec(kCreateInsertTrigger));
  TESS_TRY(drop_unchecked_trigger(conn, "chunks_fts_ad", "DROP TRIGGER chunks_fts_ad"));
  TESS_TRY(conn.exec(kCreateDeleteTrigger));
  TESS_TRY(drop_unchecked_trigger(conn, "chunks_fts_au", "DROP TRIGGER chunks_fts_au"));
  TESS_TRY(conn.exec(kCreateUpdateTrigger));
  return tx.commit();
}

}  // namespace

void ensure_fts_index(sqlite::Connection& conn) {
  Status status = create_keyword_index(conn);
  if (!status.ok())
    diag("keyword index", "FTS5 unavailable, keeping LIKE fallback: " + status.error().message());
}

}  // namespace tess::store
