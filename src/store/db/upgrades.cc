#include "store/db/upgrades.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/diag.h"
#include "store/db/database.h"
#include "store/db/row_readers.h"
#include "store/db/settings.h"

namespace tess::store {
namespace {

const char* table_info_sql(LayoutTable table) {
  switch (table) {
    case LayoutTable::kVectors:
      return "PRAGMA table_info(vectors)";
    case LayoutTable::kDocs:
      return "PRAGMA table_info(docs)";
    case LayoutTable::kMessages:
      return "PRAGMA table_info(messages)";
  }
  return "PRAGMA table_info(messages)";
}

// The column names of one live table, read once for all the steps that check it. A column a
// step adds is added here too, so the later checks see the layout as it now is.
class TableLayout {
 public:
  static Result<TableLayout> read(sqlite::Connection& conn, LayoutTable table) {
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare(table_info_sql(table)));
    TableLayout layout;
    while (true) {
      TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) return layout;
      TESS_ASSIGN_OR_RETURN(std::string name, stmt.text(1));
      layout.columns_.push_back(std::move(name));
    }
  }
  bool has(std::string_view column) const {
    return std::find(columns_.begin(), columns_.end(), column) != columns_.end();
  }
  // Runs `alter` when the table lacks the column; true when it was added.
  Result<bool> add_if_missing(sqlite::Connection& conn, std::string_view column,
                              std::string_view alter) {
    if (has(column)) return false;
    TESS_TRY(conn.exec(alter));
    added(column);
    return true;
  }
  void added(std::string_view column) { columns_.emplace_back(column); }

 private:
  std::vector<std::string> columns_;
};

Status upgrade_vector_space(sqlite::Connection& conn) {
  TESS_ASSIGN_OR_RETURN(TableLayout vectors, TableLayout::read(conn, LayoutTable::kVectors));
  TESS_TRY(vectors.add_if_missing(
      conn, "space", "ALTER TABLE vectors ADD COLUMN space INTEGER NOT NULL DEFAULT 0"));
  return conn.exec("CREATE INDEX IF NOT EXISTS idx_vectors_kb_space ON vectors(kb_id, space, dim)");
}

Status upgrade_docs_path_index(sqlite::Connection& conn) {
  TESS_TRY(conn.exec("DROP INDEX IF EXISTS idx_docs_path"));
  Status unique =
      conn.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_docs_kb_path ON docs(kb_id, path)");
  if (!unique.ok()) {
    diag("docs index",
         "keeping duplicate (kb_id, path) rows addressable: " + unique.error().message());
  }
  return ok_status();
}

// Start-up marks the documents a crashed run left 'indexing' as failed; this index holds only
// those rows, so that step reads a handful of entries instead of every document. Rows leave it
// as their status changes, and an older build that opens the file simply ignores it. It only
// speeds that one step: a file that cannot take it (a full or read-only disk after an update)
// opens without it, with a diagnostic line, and a later open creates it.
void upgrade_docs_indexing_index(sqlite::Connection& conn) {
  Status created = conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_docs_indexing ON docs(status) WHERE status='indexing'");
  if (!created.ok()) {
    diag("docs index",
         "starting without the index of documents being indexed: " + created.error().message());
  }
}

Status upgrade_docs_searchable(sqlite::Connection& conn, TableLayout& docs) {
  if (docs.has("searchable")) return ok_status();
  // The column and its back-fill are kept together: a file that got the column but not the
  // UPDATE would never be back-filled, since later opens see the column and skip the step.
  TESS_ASSIGN_OR_RETURN(sqlite::Savepoint part, sqlite::Savepoint::begin(conn));
  TESS_TRY(conn.exec("ALTER TABLE docs ADD COLUMN searchable INTEGER NOT NULL DEFAULT 0"));
  // Documents indexed before the column existed must stay searchable.
  TESS_TRY(conn.exec("UPDATE docs SET searchable=1 WHERE status='indexed'"));
  TESS_TRY(part.release());
  docs.added("searchable");
  return ok_status();
}

Status upgrade_messages(sqlite::Connection& conn) {
  TESS_ASSIGN_OR_RETURN(TableLayout messages, TableLayout::read(conn, LayoutTable::kMessages));
  TESS_TRY(messages.add_if_missing(
      conn, "degraded_reason",
      "ALTER TABLE messages ADD COLUMN degraded_reason TEXT NOT NULL DEFAULT ''"));
  TESS_TRY(messages.add_if_missing(
      conn, "llm_diagnostics",
      "ALTER TABLE messages ADD COLUMN llm_diagnostics TEXT NOT NULL DEFAULT ''"));
  TESS_TRY(messages.add_if_missing(
      conn, "trust_json", "ALTER TABLE messages ADD COLUMN trust_json TEXT NOT NULL DEFAULT ''"));
  return ok_status();
}

}  // namespace

Result<bool> table_has_column(sqlite::Connection& conn, LayoutTable table,
                              std::string_view column) {
  TESS_ASSIGN_OR_RETURN(TableLayout layout, TableLayout::read(conn, table));
  return layout.has(column);
}

void seed_embed_signature(sqlite::Connection& conn) {
  int64_t count = 0;
  if (auto stmt = conn.prepare("SELECT COUNT(*) FROM settings WHERE key = 'embed_signature'");
      stmt.ok()) {
    count = query_value<column::Integer>(*stmt).value_or(0);
  }
  if (count > 0) return;
  auto stmt = conn.prepare("SELECT dim FROM vectors LIMIT 1");
  if (!stmt.ok()) return;
  auto dim = query_value<column::Integer>(*stmt);
  if (!dim.ok()) return;
  const int64_t width = std::max<int64_t>(*dim, 64);
  (void)set_setting(conn, "embed_signature", "hash:" + std::to_string(width));
}

Status run_upgrade_steps(sqlite::Connection& conn) {
  TESS_TRY(upgrade_vector_space(conn));
  TESS_TRY(upgrade_docs_path_index(conn));
  TESS_ASSIGN_OR_RETURN(TableLayout docs, TableLayout::read(conn, LayoutTable::kDocs));
  TESS_TRY(upgrade_docs_searchable(conn, docs));
  upgrade_docs_indexing_index(conn);
  TESS_TRY(
      docs.add_if_missing(conn, "index_stopped",
                          "ALTER TABLE docs ADD COLUMN index_stopped INTEGER NOT NULL DEFAULT 0"));
  return upgrade_messages(conn);
}

}  // namespace tess::store
