/*
 * Makes disk writes fail on demand through one registered file system whose write hook,
 * take_failure, consults a state shared by the whole process. A FaultyDisk object only arms or
 * clears that state and switches the default file system. The hook may run on another thread than
 * the test, so the counters are atomic and the action has a mutex.
 */
#include "wrap/sqlite/testing/faulty_disk.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "wrap/sqlite/testing/pass_through_vfs.h"

namespace tess::sqlite::testing {

struct FaultyDisk::State {
  std::optional<PassThroughVfs> vfs;
  std::atomic<int> left{0};  // writes still to fail; negative: every write
  std::atomic<int> code{SQLITE_IOERR_WRITE};
  std::atomic<int> failed{0};
  std::atomic<bool> has_action{false};
  std::mutex action_mu;
  std::function<void()> action;  // under action_mu
};

namespace {

// The one state of the process: the engine's files keep pointing at its file system after
// the disk that installed it went, so it is never freed.
FaultyDisk::State& disk_state() {
  static auto* state = new FaultyDisk::State();
  return *state;
}

void run_action(FaultyDisk::State& state) {
  // Spares ordinary writes the lock when no action is set.
  if (!state.has_action.load()) return;
  std::function<void()> action;
  {
    std::lock_guard lock(state.action_mu);
    action = std::exchange(state.action, nullptr);
    state.has_action.store(false);
  }
  // Runs after the lock is released, so the action may itself call before_next_write without a
  // deadlock.
  if (action) action();
}

int take_failure() {
  FaultyDisk::State& state = disk_state();
  run_action(state);
  int left = state.left.load();
  while (left != 0) {
    // A lost exchange reloads left, so two threads cannot take the same failure: with left at 1,
    // one brings it to 0 and the other lets its write through. A negative count is never lowered.
    if (left < 0 || state.left.compare_exchange_weak(left, left - 1)) {
      state.failed.fetch_add(1);
      return state.code.load();
    }
  }
  return SQLITE_OK;
}

}  // namespace

FaultyDisk::FaultyDisk() {
  State& state = disk_state();
  // Wrapped by the first disk only; later ones reuse the registration and reset the counters.
  if (!state.vfs) {
    state.vfs = PassThroughVfs::wrap_default("tess_faulty_disk", {.before_write = take_failure});
    if (!state.vfs) throw std::runtime_error("faulty disk: no default file system to wrap");
  }
  state.left.store(0);
  state.failed.store(0);
  state.vfs->make_default();
}

FaultyDisk::~FaultyDisk() {
  State& state = disk_state();
  state.left.store(0);
  {
    std::lock_guard lock(state.action_mu);
    state.action = nullptr;
    state.has_action.store(false);
  }
  state.vfs->restore_default();
}

void FaultyDisk::fail_writes(int count, DiskFault fault) {
  State& state = disk_state();
  // Stored before the count, so a write that sees the new count also finds its fault code.
  state.code.store(fault == DiskFault::kFull ? SQLITE_FULL : SQLITE_IOERR_WRITE);
  state.left.store(count);
}

void FaultyDisk::heal() { disk_state().left.store(0); }

void FaultyDisk::before_next_write(std::function<void()> action) {
  State& state = disk_state();
  std::lock_guard lock(state.action_mu);
  state.action = std::move(action);
  state.has_action.store(true);
}

int FaultyDisk::failed() const { return disk_state().failed.load(); }

}  // namespace tess::sqlite::testing
