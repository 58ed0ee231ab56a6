#include "indexing/run/doc_outcomes.h"

#include <utility>

#include "indexing/run/index_closers.h"
#include "indexing/run/index_progress.h"
#include "indexing/run/run_writes.h"
#include "store/app_state.h"
#include "store/docs/doc_rows.h"
#include "store/docs/doc_write.h"
#include "store/docs/file_facts.h"
#include "store/docs/tombstones.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::indexing::internal {
namespace {

// Before it was indexed the document gets a 'failed' row, created when missing; the tombstone
// test and that write share one hold of the lock, so a deletion cannot slip in between. An
// indexed document only has its existing row updated, which cannot bring a deleted one back.
std::optional<store::DocFailure> record_failure(RunContext& run, const DocRef& doc,
                                                std::string_view message) {
  return run.writes->counted([&]() -> std::optional<store::DocFailure> {
    {
      auto db = run.env.state.db.lock();
      if (store::is_tombstoned(*db, run.kb_id, doc.path)) return std::nullopt;
      if (!doc.was_indexed) {
        store::insert_failed_doc(*db, run.kb_id, doc.id, doc.path, run.source, message);
        return store::DocFailure{std::string(message), "failed"};
      }
    }
    return store::record_doc_failure(run.env.state, run.kb_id, doc.id, doc.path, run.source,
                                     message, true);
  });
}

// The engine's words for a disk without room.
const std::string& full_disk_message() {
  static const std::string message = sqlite::result_text(sqlite::kResultFull);
  return message;
}

}  // namespace

void emit_doc_progress(RunContext& run, const DocRef& doc, double progress, std::string_view status,
                       std::optional<std::string> error, uint64_t run_done) {
  emit_index_progress(run.env, IndexProgress{.doc_id = doc.id,
                                             .kb_id = run.kb_id,
                                             .name = doc.name,
                                             .progress = progress,
                                             .status = std::string(status),
                                             .error = std::move(error),
                                             .run_done = run_done,
                                             .run_total = run.docs.size()});
}

void fail_document(RunContext& run, const DocRef& doc, std::string_view message, int64_t& counter) {
  store::UnwrittenOutcomes& unwritten = run.env.state.unwritten_outcomes;
  // Held until the run has seen it on disk: the row may go with a group that does not commit,
  // or the disk may refuse the failure itself, and the row would go on saying 'indexing'.
  unwritten.hold(
      doc.id,
      doc.was_indexed
          ? store::DocOutcome{.status = "indexed",
                              .progress = 100,
                              .error = std::string(store::kStalePrefix) + std::string(message)}
          : store::DocOutcome{.status = "failed", .progress = 0, .error = std::string(message)});
  std::optional<store::DocFailure> failure = record_failure(run, doc, message);
  if (!failure) {
    unwritten.forget(doc.id);
    ++run.result.skipped;
    return;
  }
  ++counter;
  if (message == full_disk_message()) ++run.result.disk_full;
  run.result.errors.push_back(doc.name + ": " + std::string(message));
  emit_doc_progress(run, doc, failure->status == "indexed" ? 100.0 : 0.0, failure->status,
                    std::move(failure->error), doc.index + 1);
}

void finish_stopped(RunContext& run, const DocRef& doc) {
  finish_stopped_doc(run.env, run.kb_id, doc.id, doc.name, doc.index, run.docs.size());
}

void report_write(RunContext& run, const DocRef& doc, const Result<size_t>& written) {
  if (written.ok()) {
    ++run.result.indexed;
    run.result.chunks += static_cast<int64_t>(*written);
    emit_doc_progress(run, doc, 100.0, "indexed", std::nullopt, doc.index + 1);
  } else if (written.error().message() == store::kDocDeleted) {
    ++run.result.skipped;
  } else if (written.error().message() == store::kDocStopped) {
    ++run.result.skipped;
    finish_stopped(run, doc);
  } else {
    fail_document(run, doc, written.error().message(), run.result.failed);
  }
}

}  // namespace tess::indexing::internal
