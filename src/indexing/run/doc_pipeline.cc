// The steps one document goes through inside an index run: the checks that may pass it
// over, its row put into 'indexing', extraction, chunking, embedding in batches and the
// one-transaction write, with a stop check and a pause gate between the steps.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/time.h"
#include "indexing/core/index_control.h"
#include "indexing/local_model/prefixes.h"
#include "indexing/run/doc_outcomes.h"
#include "indexing/run/index_closers.h"
#include "indexing/run/index_pipeline.h"
#include "indexing/run/index_progress.h"
#include "indexing/run/run_writes.h"
#include "parsing/core/doc_kinds.h"
#include "store/app_state.h"
#include "store/docs/file_facts.h"
#include "store/docs/tombstones.h"
#include "text/chunk.h"

namespace tess::indexing::internal {
namespace {

// The waits of the control sleep only after the run's writes are committed: a pause or a
// rate limit never holds them back.
SleepFn committing_sleep(RunContext& run) {
  return [&run](std::chrono::milliseconds delay) {
    run.writes->flush();
    return run.sleep(delay);
  };
}

bool process_ending(const RunContext& run) { return run.env.shell.runtime().stopping(); }

bool paused_gate_cancelled(RunContext& run) {
  return wait_while_paused(run.env.state.index_control, committing_sleep(run)) ==
         GateAnswer::kCancelled;
}

void limited_wait(RunContext& run) {
  rate_limit_wait(run.env.state.index_control, committing_sleep(run));
}

// Only the hashing embedder answers at once; the local model and remote ones may take a while.
bool embeds_at_once(const EmbedConfig& config) {
  return config.provider != kProviderLocal && !is_remote_provider(config.provider);
}

inline constexpr std::string_view kUnsupportedMessage =
    "unsupported_format: this file type cannot be indexed";
inline constexpr std::string_view kEmptyDocumentMessage =
    "empty_document: No indexable text was extracted";

// An existing row keeps what it had (kb_id, name, path, type, size, source, hash and
// searchable), so a document that was searchable stays searchable while it is rebuilt. The
// guard keeps a row of another knowledge base with the same id untouched. ?9 is the first
// progress value the document reports, which the row holds from the start: one write of the
// row for both.
constexpr std::string_view kMarkIndexingSql =
    "INSERT INTO docs(id, kb_id, name, path, doc_type, size_bytes, status, progress, error, "
    "source, updated_at, hash, searchable)\n"
    "  VALUES(?1,?2,?3,?4,?5,?6,'indexing',?9,NULL,?7,?8,'',0)\n"
    "  ON CONFLICT(id) DO UPDATE SET status='indexing', progress=excluded.progress, error=NULL,\n"
    "  index_stopped=0, updated_at=excluded.updated_at WHERE docs.kb_id = excluded.kb_id";

// The same write for a row that is 'indexing' already (a mount's row, or one an earlier run
// left so): status, an indexed column, is left out of it, so its index entry is not written
// again.
constexpr std::string_view kRemarkIndexingSql =
    "UPDATE docs SET progress=?1, error=NULL, index_stopped=0, updated_at=?2\n"
    "  WHERE id=?3 AND kb_id=?4 AND status='indexing'";

constexpr double kMarkedProgress = 5.0;
constexpr double kVectorsProgress = 90.0;

class DocSteps {
 public:
  DocSteps(RunContext& run, DocRef doc) : run_(run), doc_(std::move(doc)) {}

  DocOutcome run();

 private:
  IndexControl& control() { return run_.env.state.index_control; }
  uint64_t run_total() const { return run_.docs.size(); }

  void emit(double progress, std::string_view status, std::optional<std::string> error,
            uint64_t run_done) {
    emit_doc_progress(run_, doc_, progress, status, std::move(error), run_done);
  }
  IndexProgress indexing_progress(double progress) const {
    return IndexProgress{.doc_id = doc_.id,
                         .kb_id = run_.kb_id,
                         .name = doc_.name,
                         .progress = progress,
                         .status = "indexing",
                         .error = std::nullopt,
                         .run_done = doc_.index,
                         .run_total = run_total()};
  }
  void emit_indexing(double progress) {
    emit_index_progress(run_.env, indexing_progress(progress));
  }

  bool stop_requested() { return index_stop_has(control(), doc_.id); }
  void finish_stopped() { internal::finish_stopped(run_, doc_); }
  bool gate_cancelled() { return paused_gate_cancelled(run_); }

  void fail(std::string_view message, int64_t& counter) {
    fail_document(run_, doc_, message, counter);
  }

  bool look_up_row();
  bool unchanged_folder_file();
  void announce_unchanged();
  enum class Marked { kIndexing, kDeleted, kEndRun };
  Marked mark_indexing();
  // nullopt: go on; else leave the document with this outcome. Handles the stop itself.
  std::optional<DocOutcome> checkpoint();
  std::optional<DocOutcome> embed_chunks(const std::vector<text::TextChunk>& chunks,
                                         Vectors& vectors);
  std::string passage_text(std::string_view text) const;

  RunContext& run_;
  DocRef doc_;
  std::optional<std::string> indexed_hash_;        // docs.hash when the row was 'indexed'
  std::optional<std::string> folder_fingerprint_;  // taken by unchanged_folder_file
  // The value the embedder's progress last wrote into the row; shared with its callbacks,
  // which may run on the embedder's threads.
  std::shared_ptr<std::atomic<double>> last_embedded_ = std::make_shared<std::atomic<double>>(0.0);
};

// One look at the document's row: whether it is indexed now (into `doc_.was_indexed`, with
// the fingerprint of the indexed version), and whether the user stopped it while it was
// queued. That flag survives the wait for the run lock in the row; it is cleared, and the
// document is passed over once without a trace.
bool DocSteps::look_up_row() {
  auto db = run_.writes->hold();
  if (db.poisoned()) return false;
  auto select =
      db->prepare_cached("SELECT status='indexed', index_stopped, hash FROM docs WHERE id=?1");
  if (!select.ok() || !select->bind_all(doc_.id).ok()) return false;
  Result<bool> row = select->step();
  if (!row.ok() || !*row) return false;
  Result<int64_t> indexed = select->int64(0);
  doc_.was_indexed = indexed.ok() && *indexed != 0;
  if (doc_.was_indexed) {
    Result<std::optional<std::string>> hash = select->optional_text(2);
    if (hash.ok()) indexed_hash_ = std::move(*hash);
  }
  Result<int64_t> stopped = select->int64(1);
  if (!stopped.ok() || *stopped == 0) return false;
  auto clear = db->prepare_cached("UPDATE docs SET index_stopped=0 WHERE id=?1");
  if (clear.ok() && clear->bind_all(doc_.id).ok()) (void)clear->run();
  return true;
}

// An indexed row whose fingerprint is the file's: nothing changed since it was indexed.
bool DocSteps::unchanged_folder_file() {
  folder_fingerprint_ = store::file_fingerprint(doc_.path);
  return !folder_fingerprint_->empty() && indexed_hash_ == folder_fingerprint_;
}

// The final event of an unchanged file, sent under the hold that found its row still there:
// a document deleted since its row was read gets none, and a deletion after it follows it.
void DocSteps::announce_unchanged() {
  auto db = run_.writes->hold();
  // A failed look leaves the event as it would be without it.
  auto stmt = db->prepare_cached("SELECT EXISTS(SELECT 1 FROM docs WHERE id=?1)");
  const bool gone = stmt.ok() && stmt->bind_all(doc_.id).ok() && stmt->step().value_or(false) &&
                    stmt->int64(0).value_or(1) == 0;
  if (!gone) emit(100.0, "indexed", std::nullopt, doc_.index + 1);
}

// kEndRun when the database lock carries its failure mark: the run ends here. kDeleted when
// the path got its tombstone after the run started (the user deleted the document while it
// waited its turn): the upsert would bring the row back.
DocSteps::Marked DocSteps::mark_indexing() {
  const std::string path_text = tess::path_text(doc_.path);
  const std::string doc_type = parsing::doc_type_label(doc_.path);
  // A folder file was just looked at for its fingerprint, which carries its length.
  const int64_t size = folder_fingerprint_ && !folder_fingerprint_->empty()
                           ? store::fingerprint_size(*folder_fingerprint_)
                           : store::file_size_or_zero(doc_.path);
  {
    auto db = run_.writes->hold();
    if (db.poisoned()) return Marked::kEndRun;
    if (store::is_tombstoned(*db, run_.kb_id, doc_.path)) return Marked::kDeleted;
    // Its own small transaction, with the first progress value (see write_progress_row).
    write_progress_row(*db, [&](sqlite::Connection& conn) {
      const std::string now = now_iso();
      if (auto remark = conn.prepare_cached(kRemarkIndexingSql);
          remark.ok() && remark->bind_all(kMarkedProgress, now, doc_.id, run_.kb_id).ok() &&
          remark->run().ok() && conn.changes() > 0) {
        return;
      }
      auto stmt = conn.prepare_cached(kMarkIndexingSql);
      if (stmt.ok() && stmt->bind_all(doc_.id, run_.kb_id, doc_.name, path_text, doc_type, size,
                                      run_.source, now, kMarkedProgress)
                           .ok()) {
        (void)stmt->run();
      }
    });
    // Indexed again: an outcome of an earlier run that the disk refused no longer applies.
    run_.env.state.unwritten_outcomes.forget(doc_.id);
  }
  // The row holds the value already.
  emit_index_progress_event(run_.env, indexing_progress(kMarkedProgress));
  return Marked::kIndexing;
}

std::optional<DocOutcome> DocSteps::checkpoint() {
  // The process is ending: the run stops here, and what it finished is written on the way out.
  if (process_ending(run_)) return DocOutcome::kEndRun;
  if (stop_requested()) {
    finish_stopped();
    return DocOutcome::kNext;
  }
  if (gate_cancelled()) return DocOutcome::kCancelled;
  return std::nullopt;
}

std::string DocSteps::passage_text(std::string_view text) const {
  return with_passage_prefix(run_.config, text);
}

// Embeds in batches of 64 so that progress moves and stop, pause and cancel take effect
// between batches. An embedding failure is recorded here; nullopt means the vectors are all
// there.
std::optional<DocOutcome> DocSteps::embed_chunks(const std::vector<text::TextChunk>& chunks,
                                                 Vectors& vectors) {
  const size_t n = chunks.size();
  vectors.reserve(n);
  for (size_t offset = 0; offset < n;) {
    if (gate_cancelled()) return DocOutcome::kCancelled;
    if (stop_requested()) {
      finish_stopped();
      return DocOutcome::kNext;
    }
    const size_t end = std::min(n, offset + kEmbedBatchTexts);
    std::vector<std::string> batch;
    batch.reserve(end - offset);
    for (size_t i = offset; i < end; ++i) batch.push_back(passage_text(chunks[i].text));

    // Called from whichever thread the embedder reports on; it only emits events.
    const EmbedProgress progress = [env = run_.env, kb_id = run_.kb_id, doc_id = doc_.id,
                                    name = doc_.name, offset, size = end - offset,
                                    index = doc_.index, total_docs = run_total(), n,
                                    last = last_embedded_](uint64_t done, uint64_t total) {
      const double value = embedding_progress(offset, size, done, total, n);
      last->store(value);
      emit_index_progress(env, IndexProgress{.doc_id = doc_id,
                                             .kb_id = kb_id,
                                             .name = name,
                                             .progress = value,
                                             .status = "indexing",
                                             .error = std::nullopt,
                                             .run_done = index,
                                             .run_total = total_docs});
    };
    if (!embeds_at_once(run_.config)) run_.writes->flush();
    Result<Vectors> got = run_.embed(run_.config, batch, progress);
    if (!got.ok()) {
      fail(got.error().message(), run_.result.failed);
      return DocOutcome::kNext;
    }
    if (got->size() != batch.size()) {
      fail("embed_count_mismatch: expected " + std::to_string(batch.size()) + " vectors, got " +
               std::to_string(got->size()),
           run_.result.failed);
      return DocOutcome::kNext;
    }
    for (std::vector<float>& v : *got) vectors.push_back(std::move(v));
    offset = end;
    limited_wait(run_);
  }
  return std::nullopt;
}

DocOutcome DocSteps::run() {
  if (look_up_row()) return DocOutcome::kNext;
  if (stop_requested()) {
    finish_stopped();
    return DocOutcome::kNext;
  }
  if (!parsing::is_supported_ext(doc_.path)) {
    fail(kUnsupportedMessage, run_.result.skipped);
    return DocOutcome::kNext;
  }
  if (run_.source == "folder" && unchanged_folder_file()) {
    ++run_.result.skipped;
    announce_unchanged();
    return DocOutcome::kNext;
  }
  switch (mark_indexing()) {
    case Marked::kEndRun:
      return DocOutcome::kEndRun;
    case Marked::kDeleted:
      ++run_.result.skipped;
      return DocOutcome::kNext;
    case Marked::kIndexing:
      break;
  }
  if (auto out = checkpoint()) return *out;

  // A parse still running holds the documents finished before this one back no longer than
  // they may wait anyway; an image's recognition can take long, so its wait never holds
  // them. A folder file's fingerprint was taken just now, before anything
  // read the file.
  const std::optional<parsing::DocKind> kind = parsing::doc_kind_of(doc_.path);
  const bool image = kind && kind->route == parsing::DocRoute::kImage;
  ParsedDoc parsed = run_.parse_ahead->take(
      doc_.index,
      ParseWait{.flush_by = image ? std::chrono::steady_clock::now() : run_.writes->due(),
                .flush = [this] { run_.writes->flush(); }},
      folder_fingerprint_ && !folder_fingerprint_->empty() ? folder_fingerprint_ : std::nullopt);
  if (!parsed.pages.ok()) {
    // An extraction given up on a stop or cancel is not the document's failure.
    if (auto out = checkpoint()) return *out;
    fail(parsed.pages.error().message(), run_.result.failed);
    return DocOutcome::kNext;
  }
  emit_indexing(35.0);
  if (auto out = checkpoint()) return *out;

  std::vector<text::TextChunk> chunks =
      text::chunk_text(*parsed.pages, text::kChunkSize, text::kChunkOverlap);
  if (chunks.empty()) {
    fail(kEmptyDocumentMessage, run_.result.failed);
    return DocOutcome::kNext;
  }
  emit_indexing(60.0);
  if (auto out = checkpoint()) return *out;

  Vectors vectors;
  if (auto out = embed_chunks(chunks, vectors)) return *out;
  // The last batch's value is 90 once its embedder said it was done: the row holds it.
  if (last_embedded_->load() == kVectorsProgress) {
    emit_index_progress_event(run_.env, indexing_progress(kVectorsProgress));
  } else {
    emit_indexing(kVectorsProgress);
  }
  // A finished document is kept even when the process is ending: writing it costs little.
  if (stop_requested()) {
    finish_stopped();
    return DocOutcome::kNext;
  }
  if (gate_cancelled()) return DocOutcome::kCancelled;

  // Written with the documents finished after it, or at once (see run_writes.h).
  run_.writes->keep(FinishedDoc{.doc = doc_,
                                .fingerprint = std::move(parsed.fingerprint),
                                .pages = std::move(parsed.pages).value(),
                                .chunks = std::move(chunks),
                                .vectors = std::move(vectors)});
  return DocOutcome::kNext;
}

}  // namespace

DocOutcome index_document(RunContext& run, size_t index) {
  if (process_ending(run)) return DocOutcome::kEndRun;
  if (paused_gate_cancelled(run)) return DocOutcome::kCancelled;
  limited_wait(run);
  if (paused_gate_cancelled(run)) return DocOutcome::kCancelled;
  run.parse_ahead->advance(index);
  const std::filesystem::path& path = run.docs[index];
  return DocSteps(run, DocRef{index, path, run.doc_ids[index], store::doc_name_of(path), false})
      .run();
}

}  // namespace tess::indexing::internal
