// A disk for tests that fails on demand, as a full or failing one does: while a FaultyDisk
// lives it is the engine's default file system, so every connection opened meanwhile writes
// through it, and the engine answers its failures with its own messages ("disk I/O error",
// "database or disk is full").
#pragma once

#include <functional>

namespace tess::sqlite::testing {

enum class DiskFault {
  kIoError,  // the engine rolls the whole transaction back
  kFull,     // the engine may keep the transaction and undo only the statement
};

// One at a time. A connection opened through it may outlive it: the file system itself stays
// for the rest of the process, it only stops being the default and stops failing.
class FaultyDisk {
 public:
  FaultyDisk();
  FaultyDisk(const FaultyDisk&) = delete;
  FaultyDisk& operator=(const FaultyDisk&) = delete;
  ~FaultyDisk();

  // The next `count` writes to a database, log or journal file fail with `fault`; a negative
  // count fails every write until heal().
  void fail_writes(int count, DiskFault fault);
  void heal();
  // Runs `action` once, on the engine's thread, right before the next write to a database,
  // log or journal file reaches the disk (and before a failure set by fail_writes is taken):
  // with a write-ahead log, where a transaction of a few pages begins its commit. The action
  // may set failures for that very write.
  void before_next_write(std::function<void()> action);
  // Writes failed so far.
  int failed() const;

  struct State;
};

}  // namespace tess::sqlite::testing
