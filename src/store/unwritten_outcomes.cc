/*
 * Keeps document outcomes in memory until the database has them, in one map guarded by a mutex.
 * write_held() writes them in one transaction and drops those that are settled. No statement runs
 * while the mutex is held.
 */
#include "store/unwritten_outcomes.h"

#include <utility>

#include "wrap/sqlite/sqlite.h"

namespace tess::store {

void UnwrittenOutcomes::hold(const std::string& doc_id, DocOutcome outcome) {
  std::lock_guard lock(mu_);
  held_.insert_or_assign(doc_id, std::move(outcome));
}

// An outcome already held stays as it is, where hold() would replace it.
void UnwrittenOutcomes::hold_unless_held(const std::string& doc_id, DocOutcome outcome) {
  std::lock_guard lock(mu_);
  held_.try_emplace(doc_id, std::move(outcome));
}

void UnwrittenOutcomes::forget(std::string_view doc_id) {
  std::lock_guard lock(mu_);
  if (held_.empty()) return;
  if (auto it = held_.find(doc_id); it != held_.end()) held_.erase(it);
}

std::optional<DocOutcome> UnwrittenOutcomes::find(std::string_view doc_id) const {
  std::lock_guard lock(mu_);
  auto it = held_.find(doc_id);
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

bool UnwrittenOutcomes::empty() const {
  std::lock_guard lock(mu_);
  return held_.empty();
}

std::vector<DocOutcome> UnwrittenOutcomes::held_for_indexing_rows(sqlite::Connection& conn) const {
  std::vector<DocOutcome> out;
  if (empty()) return out;
  auto stmt = conn.prepare_cached("SELECT id FROM docs WHERE status='indexing'");
  if (!stmt.ok()) return out;
  // A failed step ends the loop like the last row does, so the outcomes found so far are returned.
  while (stmt->step().value_or(false)) {
    Result<std::string> id = stmt->text(0);
    if (!id.ok()) continue;
    if (std::optional<DocOutcome> outcome = find(*id)) out.push_back(std::move(*outcome));
  }
  return out;
}

void UnwrittenOutcomes::write_held(sqlite::Connection& conn) {
  // A copy: the writes run without the mutex, which a reader may want meanwhile.
  std::map<std::string, DocOutcome, std::less<>> held;
  {
    std::lock_guard lock(mu_);
    if (held_.empty()) return;
    held = held_;
  }

  std::vector<std::string> settled;  // nothing more to write, whatever the commit does
  std::vector<std::string> changed;  // on disk once the commit succeeds
  Result<sqlite::Transaction> tx = sqlite::Transaction::begin(conn);
  // Everything stays held for a later call when no transaction can be started.
  if (!tx.ok()) return;
  for (const auto& [doc_id, outcome] : held) {
    // A row that is gone or no longer 'indexing' is not touched; its outcome counts as settled
    // even if the commit fails.
    auto stmt = conn.prepare_cached(
        "UPDATE docs SET status=?1, progress=?2, error=?3 WHERE id=?4 AND status='indexing'");
    if (!stmt.ok() ||
        !stmt->bind_all(outcome.status, outcome.progress, outcome.error, doc_id).ok() ||
        !stmt->run().ok()) {
      // In neither list, so this outcome stays held.
      continue;
    }
    (conn.changes() > 0 ? changed : settled).push_back(doc_id);
  }
  if (tx->commit().ok()) {
    settled.insert(settled.end(), changed.begin(), changed.end());
  }

  std::lock_guard lock(mu_);
  for (const std::string& doc_id : settled) {
    // Only what was written: an outcome kept anew meanwhile waits for the next write.
    auto it = held_.find(doc_id);
    if (it != held_.end() && it->second == held.at(doc_id)) held_.erase(it);
  }
}

}  // namespace tess::store
