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

namespace {

// The engine's "synchronous" values: whether a commit waits for the disk.
constexpr int64_t kSynchronousNormal = 1;

// Statements of every progress value: prepared once.
Status run_cached(sqlite::Connection& conn, std::string_view sql) {
  TESS_ASSIGN_OR_RETURN(sqlite::Statement stmt, conn.prepare_cached(sql));
  return stmt.run();
}

int64_t synchronous_of(sqlite::Connection& conn) {
  auto stmt = conn.prepare_cached("PRAGMA synchronous");
  if (!stmt.ok() || !stmt->step().value_or(false)) return kSynchronousNormal;
  return stmt->int64(0).value_or(kSynchronousNormal);
}

std::string_view set_synchronous_sql(int64_t value) {
  switch (value) {
    case 1:
      return "PRAGMA synchronous=1";
    case 2:
      return "PRAGMA synchronous=2";
    default:
      return "PRAGMA synchronous=3";
  }
}

}  // namespace

void write_progress_row(sqlite::Connection& conn,
                        const std::function<void(sqlite::Connection&)>& write) {
  // On a write-ahead log a commit of this setting appends to the log without syncing it; the
  // next commit that syncs takes this one along. Set back at once: other writes keep theirs.
  const int64_t before = synchronous_of(conn);
  const bool lowered =
      before > kSynchronousNormal && run_cached(conn, set_synchronous_sql(kSynchronousNormal)).ok();
  write(conn);
  if (lowered) (void)run_cached(conn, set_synchronous_sql(before));
}

void emit_index_progress(const RunEnv& env, const IndexProgress& p) {
  if (p.status == "indexing") {
    auto db = env.state.db.lock();
    LockSpan span(env);
    if (!db.poisoned()) {
      write_progress_row(*db, [&](sqlite::Connection& conn) {
        write_indexing_progress(conn, p.doc_id, p.progress);
      });
    }
  }
  emit_index_progress_event(env, p);
}

void emit_index_progress_event(const RunEnv& env, const IndexProgress& p) {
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
