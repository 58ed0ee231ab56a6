#include "store/docs/doc_rows.h"

#include "base/path_text.h"
#include "base/time.h"
#include "parsing/core/doc_kinds.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/file_facts.h"

namespace tess::store {
namespace {

template <typename... Args>
void run_ignoring_errors(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok() || !stmt->bind_all(args...).ok()) return;
  (void)stmt->run();
}

constexpr std::string_view kSetFailedSql =
    "UPDATE docs SET status='failed', progress=0, error=?1 WHERE id=?2";

// True also when the query fails, so that the caller goes on to its updates.
bool has_indexing_doc(sqlite::Connection& conn, std::string_view kb_id) {
  auto stmt =
      conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM docs WHERE kb_id=?1 AND status='indexing')");
  if (!stmt.ok() || !stmt->bind_all(kb_id).ok()) return true;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return true;
  return stmt->int64(0).value_or(1) != 0;
}

}  // namespace

bool doc_is_indexed(AppState& state, std::string_view doc_id) {
  auto db = state.db.lock();
  if (db.poisoned()) return false;
  auto stmt = db->prepare_cached("SELECT status='indexed' FROM docs WHERE id=?1");
  if (!stmt.ok() || !stmt->bind_all(doc_id).ok()) return false;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return false;
  Result<int64_t> indexed = stmt->int64(0);
  return indexed.ok() && *indexed != 0;
}

void mark_doc_failed(AppState& state, std::string_view kb_id,
                     std::span<const std::filesystem::path> paths, std::string_view message) {
  auto db = state.db.lock();
  // Every id a path of this knowledge base maps to is one of its rows or no row at all, so
  // when none of its rows is still 'indexing' (the usual end of a run) no update can change
  // anything: one look at its rows instead of a lookup and an update per path.
  if (!has_indexing_doc(*db, kb_id)) return;
  // A run's whole list passes here at its end, mostly without a row to change. One
  // transaction takes the locks of the log once for all of them instead of once per
  // statement, and when nothing changed its commit writes and syncs nothing.
  Result<sqlite::Transaction> tx = sqlite::Transaction::begin(*db);
  // Rows the disk refused to fail (the statement, or the commit of those it changed): they
  // keep saying 'indexing' on disk, so the failure is held for the reads.
  std::vector<std::string> refused;
  std::vector<std::string> changed;
  for (const std::filesystem::path& path : paths) {
    std::string id = find_doc_id(*db, kb_id, path);
    auto stmt = db->prepare_cached(
        "UPDATE docs SET status='failed', progress=0, error=?1 WHERE id=?2 AND status='indexing'");
    if (!stmt.ok() || !stmt->bind_all(message, id).ok()) continue;
    if (!stmt->run().ok()) {
      refused.push_back(std::move(id));
    } else if (db->changes() > 0) {
      changed.push_back(std::move(id));
    }
  }
  if (tx.ok() && !tx->commit().ok()) refused.insert(refused.end(), changed.begin(), changed.end());
  for (const std::string& id : refused) {
    state.unwritten_outcomes.hold_unless_held(
        id, DocOutcome{.status = "failed", .progress = 0, .error = std::string(message)});
  }
}

DocFailure record_doc_failure(AppState& state, std::string_view kb_id, std::string_view doc_id,
                              const std::filesystem::path& path, std::string_view source,
                              std::string_view error, bool was_indexed) {
  auto db = state.db.lock();
  if (was_indexed && db.poisoned()) {
    return DocFailure{std::string(kStalePrefix) + std::string(error), "indexed"};
  }
  return record_doc_failure(*db, kb_id, doc_id, path, source, error, was_indexed);
}

DocFailure record_doc_failure(sqlite::Connection& conn, std::string_view kb_id,
                              std::string_view doc_id, const std::filesystem::path& path,
                              std::string_view source, std::string_view error, bool was_indexed) {
  if (was_indexed) {
    std::string message = std::string(kStalePrefix) + std::string(error);
    run_ignoring_errors(conn,
                        "UPDATE docs SET status='indexed', progress=100, error=?1 WHERE id=?2",
                        message, doc_id);
    return DocFailure{std::move(message), "indexed"};
  }
  run_ignoring_errors(conn, kSetFailedSql, error, doc_id);
  insert_failed_doc(conn, kb_id, doc_id, path, source, error);
  return DocFailure{std::string(error), "failed"};
}

void insert_failed_doc(sqlite::Connection& conn, std::string_view kb_id, std::string_view doc_id,
                       const std::filesystem::path& path, std::string_view source,
                       std::string_view error) {
  run_ignoring_errors(
      conn,
      "INSERT INTO docs(id,kb_id,name,path,doc_type,size_bytes,status,progress,error,source,"
      "updated_at,hash,searchable)\n"
      "         VALUES(?1,?2,?3,?4,?5,?6,'failed',0,?7,?8,?9,'',0)\n"
      "         ON CONFLICT(id) DO UPDATE SET status='failed', progress=0, error=excluded.error,\n"
      "           path=excluded.path, updated_at=excluded.updated_at\n"
      "         WHERE docs.kb_id = excluded.kb_id",
      doc_id, kb_id, doc_name_of(path), path_text(path), parsing::doc_type_label(path),
      file_size_or_zero(path), error, source, now_iso());
}

Status delete_doc_by_path(AppState& state, std::string_view kb_id,
                          const std::filesystem::path& path) {
  Status status = [&]() -> Status {
    auto db = state.db.lock();
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                          db->prepare("DELETE FROM docs WHERE kb_id = ?1 AND path = ?2"));
    TESS_TRY(stmt.bind_all(kb_id, path_text(path)));
    return stmt.run();
  }();
  retrieval::invalidate_vector_cache(state.vector_cache);
  return status;
}

}  // namespace tess::store
