// Threads kept waiting for the parts of one call that can run side by side: the blocks of a
// vector scoring, a search's vector steps beside its keyword pass. Waking a thread that waits
// costs a fraction of starting one, and a search is short enough that a start per part shows.
//
// run() offers every part but the last to the waiting threads (starting one where none waits,
// up to a maximum), runs the last on the calling thread, then runs itself every part that no
// thread has begun, and waits for the others. So a call never waits for a thread that is busy
// elsewhere or cannot be started: at worst its parts run one after another on the caller.
// A part may run parts of its own; the caller must not hold, while it waits, a lock that a
// part takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

#include "runtime/worker_pool.h"

namespace tess::runtime {

class HelperThreads {
 public:
  // A thread that waits for `keep_alive` with no part to run ends.
  HelperThreads(size_t max_threads, std::chrono::milliseconds keep_alive);
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

  // Runs every part once and returns when all have ended. A part may throw: the first
  // exception in part order is thrown again once every part has ended.
  void run(std::span<const std::function<void()>> parts);

  // The threads waiting for a part.
  size_t idle_threads() { return pool_.idle_threads(); }

 private:
  internal::WorkerPool pool_;
};

}  // namespace tess::runtime
