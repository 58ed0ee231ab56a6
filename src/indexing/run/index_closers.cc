/*
 * Each closer holds the database lock from its first query to its last event. Whether the document
 * has rows in chunks picks its final status, and the update applies only while the row is still
 * 'indexing', so its change count decides whether an event follows. A single stopped document is
 * updated and reported at once. The cancel path gathers its closed documents inside a transaction
 * and reports them after the commit, so no event announces a change that was not committed.
 */
#include "indexing/run/index_closers.h"

#include <string>
#include <vector>

#include "indexing/core/index_control.h"
#include "indexing/run/index_progress.h"
#include "store/app_state.h"
#include "store/docs/doc_ids.h"
#include "store/docs/file_facts.h"

namespace tess::indexing {
namespace {

// False when the query fails.
bool has_chunks(sqlite::Connection& conn, std::string_view doc_id) {
  // EXISTS yields a row either way, holding 0 or 1, so the answer is the column's value and not
  // whether a row came back. It also ends the search at the first chunk.
  auto stmt = conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM chunks WHERE doc_id=?1)");
  if (!stmt.ok() || !stmt->bind_all(doc_id).ok()) return false;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return false;
  Result<int64_t> exists = stmt->int64(0);
  return exists.ok() && *exists != 0;
}

// An id without a row gives false, as a failed query does, so the cancel loop passes over both.
bool is_indexing(sqlite::Connection& conn, std::string_view doc_id) {
  auto stmt = conn.prepare_cached("SELECT status FROM docs WHERE id=?1");
  if (!stmt.ok() || !stmt->bind_all(doc_id).ok()) return false;
  Result<bool> row = stmt->step();
  if (!row.ok() || !*row) return false;
  Result<std::string> status = stmt->text(0);
  return status.ok() && *status == "indexing";
}

// Runs one update; true when it succeeded and changed a row.
template <typename... Args>
bool update_changed(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt.ok() || !stmt->bind_all(args...).ok() || !stmt->run().ok()) return false;
  // Read directly after the update, since the count belongs to the latest completed change on the
  // connection. A failed run has already returned above, so an older statement's count is not
  // taken for this one.
  return conn.changes() > 0;
}

// What an event needs once the transaction is over; had_chunks is the answer that chose the row's
// status, so row and event agree.
struct ClosedDoc {
  std::string id;
  std::string name;
  bool had_chunks = false;
};

}  // namespace

void finish_stopped_doc(const RunEnv& env, std::string_view kb_id, std::string_view doc_id,
                        std::string_view name, uint64_t index, uint64_t run_total) {
  auto db = env.state.db.lock();
  LockSpan span(env);
  // Both stay false under a poisoned lock: the row is left alone and no event goes out, yet the
  // stop entry below is still removed.
  bool chunks = false;
  bool closed = false;
  if (!db.poisoned()) {
    chunks = has_chunks(*db, doc_id);
    closed = update_changed(*db,
                            "UPDATE docs SET status=?1, progress=?2, error=NULL, searchable=?3, "
                            "index_stopped=0 WHERE id=?4 AND status='indexing'",
                            chunks ? "indexed" : "pending", chunks ? 100.0 : 0.0,
                            int64_t{chunks ? 1 : 0}, doc_id);
  }
  // The stop set's lock under the database lock: the one allowed order.
  index_stop_remove(env.state.index_control, doc_id);
  if (!closed) return;
  // Emitted under the lock that closed the row (events of these statuses never take it): a
  // deletion of the document comes after the event, never between the update and the event.
  emit_index_progress(env, IndexProgress{.doc_id = std::string(doc_id),
                                         .kb_id = std::string(kb_id),
                                         .name = std::string(name),
                                         .progress = chunks ? 100.0 : 0.0,
                                         .status = chunks ? "indexed" : "pending",
                                         .error = std::nullopt,
                                         .run_done = index + 1,
                                         .run_total = run_total});
}

size_t close_cancelled_docs(const RunEnv& env, std::string_view kb_id,
                            std::span<const std::filesystem::path> paths) {
  auto db = env.state.db.lock();
  LockSpan span(env);
  sqlite::Connection& conn = *db;
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx.ok()) return 0;
  std::vector<ClosedDoc> closed;
  for (const std::filesystem::path& path : paths) {
    std::string id = store::find_doc_id(conn, kb_id, path);
    // Documents the run already finished, or never marked, drop out here. A path listed twice
    // counts once, because its first pass has moved the row on within this same transaction.
    if (!is_indexing(conn, id)) continue;
    const bool chunks = has_chunks(conn, id);
    const bool changed =
        chunks ? update_changed(conn,
                                "UPDATE docs SET status='indexed', progress=100, error=NULL, "
                                "searchable=1 WHERE id=?1 AND status='indexing'",
                                id)
               : update_changed(conn,
                                "UPDATE docs SET status='failed', progress=0, error=?1 WHERE "
                                "id=?2 AND status='indexing'",
                                kCancelledDocMessage, id);
    // The id is moved only now, after both the queries and the update have used it.
    if (changed) closed.push_back({std::move(id), store::doc_name_of(path), chunks});
  }
  // Leaving before the loop below keeps the events in step with the database: none is sent for
  // closings that did not commit.
  if (!tx->commit().ok()) return 0;
  // Emitted under the database lock: events of these statuses never take it.
  for (const ClosedDoc& doc : closed) {
    emit_index_progress(
        env,
        IndexProgress{.doc_id = doc.id,
                      .kb_id = std::string(kb_id),
                      .name = doc.name,
                      .progress = doc.had_chunks ? 100.0 : 0.0,
                      .status = doc.had_chunks ? "indexed" : "failed",
                      .error = doc.had_chunks ? std::nullopt
                                              : std::optional<std::string>(kCancelledDocMessage),
                      .run_done = 0,
                      .run_total = 0});
  }
  // Counts changed rows, not paths: three paths with one already 'indexed' give 2.
  return closed.size();
}

}  // namespace tess::indexing
