#include "indexing/run/grouped_commits.h"

#include <string>
#include <utility>

namespace tess::indexing {

namespace {

// Checkpoints during a run come every 8000 log pages instead of SQLite's 1000: each one syncs
// the log and the database, and a run writes many pages per second.
constexpr int64_t kRunAutocheckpoint = 8000;

// Where the engine keeps its temporary files, among them the journal of every savepoint.
// A document's savepoint inside a group copies each page it touches that the group already
// changed; once that journal passes 64 KiB a file would take it, and its writes cost as much
// as the document's own. In memory it holds at most one document's pages and goes at release.
constexpr int64_t kTempStoreMemory = 2;

int64_t pragma_value(sqlite::Connection& conn, std::string_view pragma) {
  auto stmt = conn.prepare("PRAGMA " + std::string(pragma));
  if (!stmt.ok() || !stmt->step().value_or(false)) return 0;
  return stmt->int64(0).value_or(0);
}

}  // namespace

GroupedCommits::GroupedCommits(const RunEnv& env, std::chrono::milliseconds max_age,
                               FailWritten fail_written)
    : env_(env), max_age_(max_age), fail_written_(std::move(fail_written)) {
  auto db = env_.state.db.lock();
  LockSpan span(env_);
  autocheckpoint_ = pragma_value(*db, "wal_autocheckpoint");
  if (autocheckpoint_ > 0 && autocheckpoint_ < kRunAutocheckpoint) {
    (void)db->exec("PRAGMA wal_autocheckpoint=" + std::to_string(kRunAutocheckpoint));
  }
  // Read by the engine when a transaction begins, so set before the first group.
  temp_store_ = pragma_value(*db, "temp_store");
  if (temp_store_ != kTempStoreMemory) {
    (void)db->exec("PRAGMA temp_store=" + std::to_string(kTempStoreMemory));
  }
}

GroupedCommits::~GroupedCommits() {
  commit();
  auto db = env_.state.db.lock();
  LockSpan span(env_);
  if (autocheckpoint_ > 0 && autocheckpoint_ < kRunAutocheckpoint) {
    (void)db->exec("PRAGMA wal_autocheckpoint=" + std::to_string(autocheckpoint_));
  }
  if (temp_store_ != kTempStoreMemory) {
    (void)db->exec("PRAGMA temp_store=" + std::to_string(temp_store_));
  }
}

void GroupedCommits::open() {
  if (open_) return;
  auto db = env_.state.db.lock();
  LockSpan span(env_);
  // With a marked lock every statement stands alone, as without groups.
  if (db.poisoned()) return;
  open_ = db->begin_write_group().ok();
  opened_at_ = std::chrono::steady_clock::now();
}

void GroupedCommits::commit() {
  if (!open_) return;
  // The documents kept for the group are written into it first; a write that finds the group
  // lost ends it on the way.
  if (before_commit_ && !in_before_commit_) {
    in_before_commit_ = true;
    before_commit_();
    in_before_commit_ = false;
  }
  end();
}

void GroupedCommits::end_if_lost() {
  if (!open_) return;
  const bool lost = [&] {
    auto db = env_.state.db.lock();
    LockSpan span(env_);
    return db->lost_write_group().has_value();
  }();
  if (lost) end();
}

void GroupedCommits::end() {
  if (!open_) return;
  open_ = false;
  Status status = [&] {
    auto db = env_.state.db.lock();
    LockSpan span(env_);
    return db->end_write_group();
  }();
  std::vector<Written> pending = std::move(pending_);
  pending_.clear();
  if (status.ok()) return;
  // Their rows went with the group: each fails with the engine's message.
  for (const Written& doc : pending) {
    fail_written_(doc.index, doc.was_indexed, doc.chunks, status.error().message());
  }
}

void GroupedCommits::written(size_t index, bool was_indexed, int64_t chunks) {
  if (open_) pending_.push_back({index, was_indexed, chunks});
}

void GroupedCommits::after_document() {
  if (open_ && std::chrono::steady_clock::now() - opened_at_ >= max_age_) commit();
}

}  // namespace tess::indexing
