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
  // old the write group may grow.
  RunWrites(RunContext& run, std::chrono::milliseconds group_age);
  RunWrites(const RunWrites&) = delete;
  RunWrites& operator=(const RunWrites&) = delete;
  // Writes what is kept, commits, and gives the connection its settings back.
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

  // At the start of a document: opens a write group unless one is open (none while the
  // database lock carries its failure mark).
  void open();
  // A finished document: kept to be written with the next ones, or written at once when a
  // bound is reached or no group is open.
  void keep(FinishedDoc doc);
  // Before anything that may wait (a pause, the rate limit, an OCR, an embedder that is not
  // the hashing one) and at the end: writes what is kept and commits the group.
  void flush();
  // After a document: flushes once the group is `group_age` old.
  void after_document();
  // When the open group is `group_age` old: a wait that reaches it flushes then. The far
  // future without an open group.
  std::chrono::steady_clock::time_point due() const {
    return open_ ? opened_at_ + group_age_ : std::chrono::steady_clock::time_point::max();
  }

 private:
  // A document written in the open group, not yet committed: its final event and its counts
  // wait for the commit, so that no document is said to be indexed that a kill would lose.
  struct Uncommitted {
    DocRef doc;
    size_t chunks = 0;
  };

  // Writes every kept document and reports each one's outcome, in the order they came.
  void write_kept();
  // Ends the open group at once when the engine rolled it back: what it held fails, and
  // whatever is written next stands alone until the next group opens.
  void end_if_lost();
  // Ends the open group; one that did not commit fails every document it held.
  void end_group();

  // Kept documents are written once 1024 are kept or their texts and vectors reach 8 MiB.
  static constexpr size_t kMaxKeptDocs = 1024;
  static constexpr size_t kMaxKeptBytes = size_t{8} << 20;

  RunContext& run_;
  const RunEnv& env_;  // the run's
  const std::chrono::milliseconds group_age_;

  // The write group of the shared connection: open from the first statement of a document
  // until its commit.
  bool open_ = false;
  std::chrono::steady_clock::time_point opened_at_;
  // Documents written in the group: on disk, and reported, only when it commits.
  std::vector<Uncommitted> uncommitted_;

  // Finished documents not written yet: their rows still say 'indexing'.
  std::vector<FinishedDoc> unwritten_;
  size_t unwritten_bytes_ = 0;

  int64_t autocheckpoint_ = 0;  // the log size that triggers a checkpoint, before the run
  int64_t temp_store_ = 0;      // where temporary files went before the run
};

}  // namespace tess::indexing::internal
