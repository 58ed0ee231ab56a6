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
  // Held until the run has seen it on disk: the disk may refuse the failure itself, and the
  // row would go on saying 'indexing'.
  unwritten.hold(
      doc.id,
      doc.was_indexed
          ? store::DocOutcome{.status = "indexed",
                              .progress = 100,
                              .error = std::string(store::kStalePrefix) + std::string(message)}
          : store::DocOutcome{.status = "failed", .progress = 0, .error = std::string(message)});
  {
    // The tombstone test, the failure's row and its final event under one hold: a deletion
    // can neither slip in before the write, which would bring the row back, nor between the
    // write and the event, which would show the document again. A marked lock is used all
    // the same; an indexed document's row is then left as it is.
    auto db = run.env.state.db.lock();
    LockSpan span(run.env);
    if (!store::is_tombstoned(*db, run.kb_id, doc.path)) {
      store::DocFailure failure{std::string(message), "failed"};
      if (!doc.was_indexed) {
        // Created when missing; a row of another knowledge base stays as it is.
        store::insert_failed_doc(*db, run.kb_id, doc.id, doc.path, run.source, message);
      } else if (db.poisoned()) {
        failure = {std::string(store::kStalePrefix) + std::string(message), "indexed"};
      } else {
        failure =
            store::record_doc_failure(*db, run.kb_id, doc.id, doc.path, run.source, message, true);
      }
      ++counter;
      if (message == full_disk_message()) ++run.result.disk_full;
      run.result.errors.push_back(doc.name + ": " + std::string(message));
      // Events of this status never take the lock.
      emit_doc_progress(run, doc, failure.status == "indexed" ? 100.0 : 0.0, failure.status,
                        std::move(failure.error), doc.index + 1);
      return;
    }
  }
  unwritten.forget(doc.id);
  ++run.result.skipped;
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
