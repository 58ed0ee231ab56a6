/*
 * Takes documents or their indexed content out of the database while an index run may be busy with
 * them. The work touches three pieces of shared state: the rows, guarded by the database lock, the
 * stop set in index_control, and the vector cache. Deletions by id meet in delete_document_rows,
 * which needs a caller that holds the lock and does its work in one transaction. Where a command
 * empties the cache, it does so after the commit and after letting go of the database lock, so an
 * error on the way returns with the cache as it was.
 */
#include "library/doc_removal.h"

#include <optional>
#include <utility>

#include "base/time.h"
#include "indexing/core/index_control.h"
#include "retrieval/core/vector_cache.h"
#include "store/app_state.h"
#include "store/docs/tombstones.h"

namespace tess::library {
namespace {

// The four deletions of one document, child tables first.
constexpr std::string_view kDeleteVectorsSql =
    "DELETE FROM vectors WHERE chunk_id IN (SELECT id FROM chunks WHERE doc_id=?1)";
constexpr std::string_view kDeleteChunksSql = "DELETE FROM chunks WHERE doc_id=?1";
constexpr std::string_view kDeletePagesSql = "DELETE FROM pages WHERE doc_id=?1";
constexpr std::string_view kDeleteDocSql = "DELETE FROM docs WHERE id=?1";

// Arguments bind by position, the first to ?1, so their order in a call has to follow the numbers
// in the SQL. A failed prepare or bind returns before the statement runs.
template <typename... Args>
Status run_statement(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(sql));
  TESS_TRY(stmt.bind_all(args...));
  return stmt.run();
}

// A failed lookup counts as no row.
std::optional<std::pair<std::string, std::string>> kb_and_path(sqlite::Connection& conn,
                                                               const std::string& id) {
  auto stmt = conn.prepare_cached("SELECT kb_id, path FROM docs WHERE id=?1");
  if (!stmt.ok() || !stmt->bind_all(id).ok()) return std::nullopt;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  Result<std::string> kb = stmt->text(0);
  Result<std::string> path = stmt->text(1);
  if (!kb.ok() || !path.ok()) return std::nullopt;
  return std::make_pair(std::move(kb).value(), std::move(path).value());
}

// A failed lookup counts as no row.
std::optional<std::string> doc_status(sqlite::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare_cached("SELECT status FROM docs WHERE id=?1");
  if (!stmt.ok() || !stmt->bind_all(id).ok()) return std::nullopt;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  Result<std::string> status = stmt->text(0);
  if (!status.ok()) return std::nullopt;
  return std::move(status).value();
}

// A failed query counts as no chunks.
bool has_chunks(sqlite::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM chunks WHERE doc_id=?1)");
  if (!stmt.ok() || !stmt->bind_all(id).ok()) return false;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return false;
  // EXISTS yields a row in either case, so the value in it decides, not the presence of a row: 1
  // with chunks, 0 without.
  Result<int64_t> exists = stmt->int64(0);
  return exists.ok() && *exists != 0;
}

// The order matters: the vector deletion finds its rows through the document's chunks, so with the
// chunks gone first its subquery would match nothing. Opens no transaction of its own; both
// callers run it inside theirs, which makes the three deletions one unit.
Status delete_content(sqlite::Connection& conn, const std::string& id) {
  TESS_TRY(run_statement(conn, kDeleteVectorsSql, id));
  TESS_TRY(run_statement(conn, kDeleteChunksSql, id));
  return run_statement(conn, kDeletePagesSql, id);
}

// Takes the database lock itself, so its callers first leave the block in which they held it to
// collect the ids.
Result<int64_t> delete_rows_locked(store::AppState& state, const std::vector<std::string>& ids) {
  auto db = state.db.lock();
  return delete_document_rows(*db, ids);
}

}  // namespace

// An id that is unknown or given a second time finds no row, so it adds no tombstone and nothing
// to the count. For the ids doc_1, doc_2, doc_1 and doc_missing, with the first two present, the
// sum is 1 + 1 + 0 + 0 = 2.
Result<int64_t> delete_document_rows(sqlite::Connection& conn,
                                     const std::vector<std::string>& ids) {
  // A return before the commit destroys tx, which undoes the tombstones and deletions of the ids
  // already handled.
  TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
  int64_t deleted = 0;
  for (const std::string& id : ids) {
    // Read before the deletions, because the knowledge base and path of the tombstone come from
    // the row that is about to go.
    if (auto row = kb_and_path(conn, id))
      TESS_TRY(store::put_tombstone(conn, row->first, row->second));
    TESS_TRY(delete_content(conn, id));
    TESS_TRY(run_statement(conn, kDeleteDocSql, id));
    // Counts the last statement only, the deletion from docs. Another write placed between the two
    // would change the result.
    deleted += conn.changes();
  }
  TESS_TRY(tx.commit());
  return deleted;
}

Status doc_delete(store::AppState& state, const std::vector<std::string>& doc_ids) {
  {
    // The stops and the deletion under one hold: an index run writes a document of these
    // either before it (and has announced it by then) or after it, when the tombstone keeps
    // it out.
    auto db = state.db.lock();
    for (const std::string& id : doc_ids) {
      auto stmt = db->prepare_cached("SELECT COUNT(*) FROM docs WHERE id=?1 AND status='indexing'");
      if (!stmt.ok() || !stmt->bind_all(id).ok()) continue;
      Result<bool> row = stmt->step();
      if (!row.ok() || !*row) continue;
      // COUNT gives a row for an unknown id too, with the value 0, so only a document in
      // 'indexing' gets a stop entry.
      Result<int64_t> count = stmt->int64(0);
      // The stop set's lock under the database lock: the one allowed order.
      if (count.ok() && *count > 0) indexing::index_stop_add(state.index_control, id);
    }
    Result<int64_t> deleted = delete_document_rows(*db, doc_ids);
    // The rows are back after the failed transaction, and the return skips the removal below, so
    // the stop entries of these documents stay set.
    if (!deleted.ok()) return std::move(deleted).error();
  }
  // Reached only after the commit, when the tombstones are in place and take over from the stop
  // entries. The loop covers the whole list, including ids that got no entry above.
  for (const std::string& id : doc_ids) indexing::index_stop_remove(state.index_control, id);
  retrieval::invalidate_vector_cache(state.vector_cache);
  return ok_status();
}

// Works in short holds of the database lock: one to read the statuses, then two for each document
// being indexed. A status in found can therefore be out of date by the time of its update, which
// is why the update tests it again.
Status doc_stop_index(store::AppState& state, const std::vector<std::string>& doc_ids) {
  std::vector<std::pair<std::string, std::string>> found;
  {
    auto db = state.db.lock();
    for (const std::string& id : doc_ids) {
      if (auto status = doc_status(*db, id)) found.emplace_back(id, std::move(*status));
    }
  }
  for (const auto& [id, status] : found) {
    if (status != "indexing") continue;
    indexing::index_stop_add(state.index_control, id);
    // The lambda confines this hold of the lock to the query, so it has ended when the update
    // below takes the lock.
    const bool chunks = [&] {
      auto db = state.db.lock();
      return has_chunks(*db, id);
    }();
    auto db = state.db.lock();
    // The status condition leaves alone a document the run finished in the meantime.
    TESS_TRY(run_statement(*db,
                           "UPDATE docs SET status=?1, progress=?2, error=NULL, searchable=?3, "
                           "index_stopped=1 WHERE id=?4 AND status='indexing'",
                           chunks ? "indexed" : "pending", chunks ? 100.0 : 0.0,
                           int64_t{chunks ? 1 : 0}, id));
  }
  return ok_status();
}

Result<int64_t> doc_cancel_index(store::AppState& state, const std::vector<std::string>& doc_ids) {
  int64_t reset = 0;
  {
    auto db = state.db.lock();
    sqlite::Connection& conn = *db;
    TESS_ASSIGN_OR_RETURN(sqlite::Transaction tx, sqlite::Transaction::begin(conn));
    for (const std::string& id : doc_ids) {
      const std::optional<std::string> status = doc_status(conn, id);
      // An unknown id is passed over and not counted.
      if (!status) continue;
      // Unlike in doc_delete, no tombstone is written and the entry is not taken out again after
      // the commit.
      if (*status == "indexing") indexing::index_stop_add(state.index_control, id);
      TESS_TRY(delete_content(conn, id));
      TESS_TRY(run_statement(conn,
                             "UPDATE docs SET status='pending', progress=0, error=NULL, "
                             "searchable=0, index_stopped=0, hash='', updated_at=?1 WHERE id=?2",
                             now_iso(), id));
      reset += conn.changes();
    }
    TESS_TRY(tx.commit());
  }
  // Runs even when no id matched and the count is 0.
  retrieval::invalidate_vector_cache(state.vector_cache);
  return reset;
}

Result<int64_t> doc_clear_failed(store::AppState& state, const std::string& kb_id) {
  // The ids are collected before anything is deleted, so the reading statement and its lock are
  // gone when delete_rows_locked starts.
  std::vector<std::string> ids;
  {
    auto db = state.db.lock();
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                          db->prepare("SELECT id FROM docs WHERE kb_id=?1 AND status='failed'"));
    TESS_TRY(stmt.bind_all(kb_id));
    while (true) {
      TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) break;
      TESS_ASSIGN_OR_RETURN(std::string id, stmt.text(0));
      ids.push_back(std::move(id));
    }
  }
  if (ids.empty()) return int64_t{0};
  TESS_ASSIGN_OR_RETURN(int64_t deleted, delete_rows_locked(state, ids));
  retrieval::invalidate_vector_cache(state.vector_cache);
  return deleted;
}

Status kb_clear_docs(store::AppState& state, const std::string& kb_id) {
  std::vector<std::string> ids;
  bool any_indexing = false;
  {
    auto db = state.db.lock();
    TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt,
                          db->prepare("SELECT id, status FROM docs WHERE kb_id=?1"));
    TESS_TRY(stmt.bind_all(kb_id));
    while (true) {
      TESS_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) break;
      TESS_ASSIGN_OR_RETURN(std::string id, stmt.text(0));
      Result<std::string> status = stmt.text(1);
      if (!status.ok()) return std::move(status).error();
      any_indexing = any_indexing || *status == "indexing";
      ids.push_back(std::move(id));
    }
  }
  // Cancels the run as a whole, before the deletion, instead of adding a stop for each document.
  // The result is ignored because the rows are deleted whether or not a run was active.
  if (any_indexing) (void)indexing::request_cancel(state.index_control);
  // An empty list is no special case: the transaction commits without changes and the cache is
  // still emptied.
  TESS_TRY(delete_rows_locked(state, ids));
  retrieval::invalidate_vector_cache(state.vector_cache);
  return ok_status();
}

}  // namespace tess::library
