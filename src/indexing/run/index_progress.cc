#include "indexing/run/index_progress.h"

#include <algorithm>

#include "base/json.h"
#include "base/json_writer.h"
#include "store/app_state.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::indexing {

std::string index_progress_text(const IndexProgress& p) {
  std::string out;
  out.reserve(128 + p.doc_id.size() + p.kb_id.size() + p.name.size());
  JsonWriter w(out);
  w.begin_object();
  w.key("docId").str(p.doc_id);
  w.key("error").opt_str(p.error);
  w.key("kbId").str(p.kb_id);
  w.key("name").str(p.name);
  w.key("progress").f64(p.progress);
  if (p.run_total != 0) {
    w.key("runDone").u64(p.run_done);
    w.key("runTotal").u64(p.run_total);
  }
  w.key("status").str(p.status);
  w.end_object();
  return out;
}

void write_indexing_progress(sqlite::Connection& conn, std::string_view doc_id, double progress) {
  auto stmt = conn.prepare_cached("UPDATE docs SET progress=?1 WHERE id=?2 AND status='indexing'");
  if (stmt.ok() && stmt->bind_all(progress, doc_id).ok()) (void)stmt->run();
}

void emit_index_progress(const RunEnv& env, const IndexProgress& p) {
  emit_index_progress(env, p, nullptr);
}

void emit_index_progress(const RunEnv& env, const IndexProgress& p, ProgressRowWrite row_write) {
  if (p.status == "indexing") {
    auto db = env.state.db.lock();
    LockSpan span(env);
    if (!db.poisoned()) {
      // A document's next progress value overwrites this one, usually before anyone looks:
      // inside the run's write group the update waits for the connection's next use, where
      // it runs before whatever comes, and is left out when the next value comes first.
      db->write_or_hold_back(p.doc_id,
                             [doc_id = p.doc_id, progress = p.progress,
                              row_write = std::move(row_write)](sqlite::Connection& conn) {
                               if (row_write) {
                                 row_write(conn, progress);
                               } else {
                                 write_indexing_progress(conn, doc_id, progress);
                               }
                             });
    }
  }
  (void)env.shell.emit_event_json(kProgressEvent, index_progress_text(p));
}

double embedding_progress(uint64_t offset, uint64_t size, uint64_t done, uint64_t total,
                          uint64_t n) {
  const double within = static_cast<double>(size) * static_cast<double>(done) /
                        static_cast<double>(std::max<uint64_t>(total, 1));
  return 60.0 + 30.0 * (static_cast<double>(offset) + within) /
                    static_cast<double>(std::max<uint64_t>(n, 1));
}

OrderedJson import_result_json(const ImportResult& r) {
  // The record's declared key order, as every other writer of ImportResult has it.
  OrderedJson out = OrderedJson::object();
  out["indexed"] = r.indexed;
  out["failed"] = r.failed;
  out["skipped"] = r.skipped;
  out["chunks"] = r.chunks;
  out["queued"] = r.queued;
  out["errors"] = r.errors;
  // Only when some are: a run on a disk with room reports what it always did.
  if (r.disk_full != 0) out["diskFull"] = r.disk_full;
  return out;
}

void emit_index_done(platform::Shell& shell, const ImportResult& result) {
  (void)shell.emit_event(kDoneEvent, import_result_json(result));
}

}  // namespace tess::indexing
