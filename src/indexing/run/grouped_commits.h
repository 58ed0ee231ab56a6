// How an index run commits. Per document it writes a stream of small statements (the row put
// into 'indexing', every progress value, the checks, the document's rows); each on its own
// would be a commit and a sync of the log. Instead the run keeps them in a write group of the
// shared connection (see sqlite::Connection) and commits the group once it is 250 ms old
// (kWriteGroupMaxAge), before anything that may wait (a pause, the rate limit, a parse still
// running, an embedder other than the hashing one), and when the run leaves the documents, so
// before the run lock is released and before "index:done" is sent. Every other user of the
// connection commits the group before its own first statement, so it sees and does exactly
// what it would without the group; synchronous stays FULL, so every commit is on disk when it
// returns.
//
// The write of finished documents is a savepoint of the group: a kill leaves every document
// either complete or as the last commit left it, where an unfinished one is still 'indexing'
// and the next start-up and run redo it. Documents waiting to be written (see
// pending_writes.h) are written first whenever the group commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "indexing/run/run_env.h"
#include "records/records.h"

namespace tess::indexing {

class GroupedCommits {
 public:
  // Fails one document of a group that did not commit, with the engine's message: `index` is
  // its place in the run's list, `chunks` what it counted when written.
  using FailWritten = std::function<void(size_t index, bool was_indexed, int64_t chunks,
                                         const std::string& message)>;

  // A group that did not commit (its commit failed, or the engine rolled it back before)
  // fails every document written in it through `fail_written`. A group is committed after a
  // document once it is `max_age` old.
  GroupedCommits(const RunEnv& env, std::chrono::milliseconds max_age, FailWritten fail_written);
  GroupedCommits(const GroupedCommits&) = delete;
  GroupedCommits& operator=(const GroupedCommits&) = delete;
  ~GroupedCommits();

  // Runs at the start of every commit of an open group, on the group's rows; set once, before
  // the first document.
  void before_commit(std::function<void()> fn) { before_commit_ = std::move(fn); }

  // At the start of a document: opens a group unless one is open.
  void open();
  // Whether a group is open (none while the database lock carries its failure mark).
  bool is_open() const { return open_; }
  // Before a wait, and at the end: commits the open group.
  void commit();
  // Ends the open group at once when the engine has rolled it back: what it held fails, and
  // whatever is written next stands alone until the next group opens.
  void end_if_lost();
  // After a document: commits the group once it is `max_age` old.
  void after_document();
  // When the open group is `max_age` old: a wait that reaches it commits the group then.
  // The far future without an open group.
  std::chrono::steady_clock::time_point due() const {
    return open_ ? opened_at_ + max_age_ : std::chrono::steady_clock::time_point::max();
  }
  // A document whose rows were written in the open group (or on their own, without one).
  void written(size_t index, bool was_indexed, int64_t chunks);

 private:
  struct Written {
    size_t index = 0;
    bool was_indexed = false;
    int64_t chunks = 0;
  };
  // Ends the open group, failing what it held when it did not commit.
  void end();

  const RunEnv& env_;
  std::chrono::milliseconds max_age_;
  FailWritten fail_written_;
  std::function<void()> before_commit_;
  bool in_before_commit_ = false;
  std::vector<Written> pending_;
  bool open_ = false;
  int64_t autocheckpoint_ = 0;  // the log size that triggers a checkpoint, before the run
  int64_t temp_store_ = 0;      // where temporary files went before the run
  std::chrono::steady_clock::time_point opened_at_;
};

}  // namespace tess::indexing
