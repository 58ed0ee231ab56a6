#include "runtime/helper_threads.h"

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

namespace tess::runtime {
namespace {

enum PartState : int { kOpen, kTaken, kDone };

// The parts of one run. Shared with the jobs offered, which may be picked up after the run has
// returned: such a job finds its part taken and touches nothing else.
struct Group {
  explicit Group(std::span<const std::function<void()>> p)
      : parts(p), states(p.size()), errors(p.size()) {}

  // Whether the calling thread gets to run offered part `i`; each is taken once.
  bool take(size_t i) {
    int open = kOpen;
    return states[i].compare_exchange_strong(open, kTaken, std::memory_order_acq_rel);
  }
  void run_taken(size_t i) noexcept {
    try {
      parts[i]();
    } catch (...) {
      errors[i] = std::current_exception();
    }
    states[i].store(kDone, std::memory_order_release);
    states[i].notify_one();
  }
  void wait_done(size_t i) {
    for (int s = states[i].load(std::memory_order_acquire); s != kDone;
         s = states[i].load(std::memory_order_acquire)) {
      states[i].wait(s, std::memory_order_acquire);
    }
  }

  // Valid while the run waits; a part is only called by the thread that took it.
  const std::span<const std::function<void()>> parts;
  std::vector<std::atomic<int>> states;
  std::vector<std::exception_ptr> errors;
};

}  // namespace

HelperThreads::HelperThreads(size_t max_threads, std::chrono::milliseconds keep_alive)
    : pool_(max_threads, keep_alive) {}

void HelperThreads::run(std::span<const std::function<void()>> parts) {
  if (parts.empty()) return;
  if (parts.size() == 1) {
    parts.front()();
    return;
  }
  const auto group = std::make_shared<Group>(parts);
  const size_t last = parts.size() - 1;
  try {
    for (size_t i = 0; i < last; ++i) {
      // Cancelled once the pool has shut down: the part is then still open, and run below.
      pool_.submit({[group, i] {
                      if (group->take(i)) group->run_taken(i);
                    },
                    {}});
    }
  } catch (const std::exception&) {
    // Out of memory while offering: the parts not offered stay open and are run below, and
    // those offered already are waited for, so no part outlives the call.
  }
  group->run_taken(last);  // never offered, so nobody else takes it
  for (size_t i = 0; i < last; ++i) {
    if (group->take(i)) {
      group->run_taken(i);
    } else {
      group->wait_done(i);
    }
  }
  for (const std::exception_ptr& error : group->errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace tess::runtime
