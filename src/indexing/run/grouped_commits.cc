#include "indexing/run/grouped_commits.h"

#include <string>
#include <utility>

namespace tess::indexing {

namespace {

// Checkpoints during a run come every 8000 log pages instead of SQLite's 1000: each one syncs
// the log and the database, and a run writes many pages per second.
constexpr int64_t kRunAutocheckpoint = 8000;

int64_t autocheckpoint(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA wal_autocheckpoint");
  if (!stmt.ok() || !stmt->step().value_or(false)) return 0;
  return stmt->int64(0).value_or(0);
}

}  // namespace

GroupedCommits::GroupedCommits(const RunEnv& env, ImportResult& result)
    : env_(env), result_(result) {
  auto db = env_.state.db.lock();
  LockSpan span(env_);
  autocheckpoint_ = autocheckpoint(*db);
  if (autocheckpoint_ > 0 && autocheckpoint_ < kRunAutocheckpoint) {
    (void)db->exec("PRAGMA wal_autocheckpoint=" + std::to_string(kRunAutocheckpoint));
  }
}

GroupedCommits::~GroupedCommits() {
  commit();
  if (autocheckpoint_ > 0 && autocheckpoint_ < kRunAutocheckpoint) {
    auto db = env_.state.db.lock();
    LockSpan span(env_);
    (void)db->exec("PRAGMA wal_autocheckpoint=" + std::to_string(autocheckpoint_));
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
  open_ = false;
  Status status = [&] {
    auto db = env_.state.db.lock();
    LockSpan span(env_);
    return db->end_write_group();
  }();
  std::vector<Written> pending = std::move(pending_);
  pending_.clear();
  if (status.ok()) return;
  // Their rows went with the rolled-back group: they count as failed at the write.
  for (const Written& doc : pending) {
    --result_.indexed;
    result_.chunks -= doc.chunks;
    ++result_.failed;
    result_.errors.push_back(doc.name + ": " + status.error().message());
  }
}

void GroupedCommits::written(std::string name, int64_t chunks) {
  if (open_) pending_.push_back({std::move(name), chunks});
}

void GroupedCommits::after_document() {
  if (open_ && std::chrono::steady_clock::now() - opened_at_ >= kMaxAge) commit();
}

}  // namespace tess::indexing
