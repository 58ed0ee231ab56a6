// The one owner of an index run's writes: when a finished document reaches the disk, who
// sends its final event, and who reports its failure, all decided here (the overview is at
// the top of index_run.h). Used from the run's task only. Not for use outside the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "indexing/embed_types.h"
#include "indexing/run/doc_outcomes.h"
#include "indexing/run/run_env.h"
#include "parsing/core/doc_kinds.h"
#include "runtime/poison_mutex.h"
#include "text/chunk.h"
#include "wrap/sqlite/sqlite.h"

namespace tess::indexing::internal {

struct RunContext;

// A document whose vectors are complete, ready to be written.
struct FinishedDoc {
  DocRef doc;
  std::string fingerprint;  // taken before its file was read
  std::vector<parsing::PageText> pages;
  std::vector<text::TextChunk> chunks;
  Vectors vectors;
};

class RunWrites {
 public:
  // Sets the connection up for the run (see the pragmas in run_writes.cc); `group_age` is how
  // long a finished document may wait in memory for its write.
  RunWrites(RunContext& run, std::chrono::milliseconds group_age);
  RunWrites(const RunWrites&) = delete;
  RunWrites& operator=(const RunWrites&) = delete;
  // Writes what is kept and gives the connection its settings back.
  ~RunWrites();

  // The database, held for one short group of statements and counted for the benchmark.
  class Held {
   public:
    sqlite::Connection* operator->() { return &*guard_; }
    sqlite::Connection& operator*() { return *guard_; }
    bool poisoned() const { return guard_.poisoned(); }

   private:
    friend class RunWrites;
    explicit Held(const RunEnv& env);
    runtime::PoisonMutex<sqlite::Connection>::Guard guard_;
    LockSpan span_;  // destroyed first: it measures the hold
  };
  Held hold() { return Held(env_); }
  // A store call that takes the database lock itself, counted the same way.
  template <typename F>
  decltype(auto) counted(F&& call) {
    LockSpan span(env_);
    return call();
  }

  // A finished document: kept to be written with the next ones, or written at once when a
  // bound is reached.
  void keep(FinishedDoc doc);
  // Before anything that may wait (a pause, the rate limit, an OCR, an embedder that is not
  // the hashing one) and at the end: writes what is kept.
  void flush();
  // After a document: flushes once the oldest kept document has waited `group_age`.
  void after_document();
  // When the oldest kept document has waited `group_age`: a wait that reaches it flushes
  // then. The far future while nothing is kept.
  std::chrono::steady_clock::time_point due() const {
    return unwritten_.empty() ? std::chrono::steady_clock::time_point::max()
                              : first_kept_at_ + group_age_;
  }

 private:
  // Writes every kept document in one transaction under one hold of the lock, and reports
  // each one's outcome.
  void write_kept();

  // Kept documents are written once 1024 are kept or their texts and vectors reach 8 MiB.
  static constexpr size_t kMaxKeptDocs = 1024;
  static constexpr size_t kMaxKeptBytes = size_t{8} << 20;

  RunContext& run_;
  const RunEnv& env_;  // the run's
  const std::chrono::milliseconds group_age_;

  // Finished documents not written yet: their rows still say 'indexing'.
  std::vector<FinishedDoc> unwritten_;
  size_t unwritten_bytes_ = 0;
  std::chrono::steady_clock::time_point first_kept_at_;

  int64_t autocheckpoint_ = 0;  // the log size that triggers a checkpoint, before the run
  int64_t temp_store_ = 0;      // where temporary files went before the run
};

}  // namespace tess::indexing::internal
