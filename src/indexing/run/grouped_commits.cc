#include "indexing/run/grouped_commits.h"

#include <utility>

namespace tess::indexing {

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
