// What every step of an index run reaches: the shell that carries its events, the one
// application state, and optional counters of how long the run holds the database lock
// (read by the benchmark; the application passes none).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/shell.h"
#include "store/app_state_fwd.h"

namespace tess::indexing {

struct DbLockStats {
  std::atomic<uint64_t> held_ns{0};  // summed over every hold
  std::atomic<uint64_t> holds{0};
};

struct RunEnv {
  platform::Shell& shell;
  store::AppState& state;
  DbLockStats* lock_stats = nullptr;
};

// Adds the time from its construction to its destruction to the stats, if any. Declared
// right after a database guard it measures the hold, since it is destroyed first; around a
// store call that locks inside it measures that call.
class LockSpan {
 public:
  explicit LockSpan(DbLockStats* stats)
      : stats_(stats),
        start_(stats ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {
  }
  explicit LockSpan(const RunEnv& env) : LockSpan(env.lock_stats) {}
  LockSpan(const LockSpan&) = delete;
  LockSpan& operator=(const LockSpan&) = delete;
  ~LockSpan() {
    if (stats_ == nullptr) return;
    const auto held = std::chrono::steady_clock::now() - start_;
    stats_->held_ns.fetch_add(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(held).count()));
    stats_->holds.fetch_add(1);
  }

 private:
  DbLockStats* stats_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tess::indexing
