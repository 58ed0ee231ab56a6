// A watcher clock that moves only when the test says so. A receiver blocked until a
// deadline wakes when advance() reaches it, never on its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "library/watcher/watch_clock.h"

namespace tess::library::testing {

class FakeWatchClock final : public WatchClock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) override {
    const Waiter self{&cv, lock.mutex()};
    {
      std::lock_guard guard(mu_);
      if (now_ >= deadline) return;
      waiters_.push_back(self);
    }
    // advance() notifies while holding the waiter's own mutex, which `lock` holds from the
    // time check above until this wait releases it: no notification is lost.
    cv.wait(lock);
    std::lock_guard guard(mu_);
    auto it = std::find(waiters_.begin(), waiters_.end(), self);
    if (it != waiters_.end()) waiters_.erase(it);
  }

  void advance(std::chrono::milliseconds by) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard lock(mu_);
      now_ += by;
      waiters = waiters_;
    }
    for (const Waiter& w : waiters) {
      std::lock_guard lock(*w.mutex);
      w.cv->notify_all();
    }
  }

 private:
  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mutex;
    bool operator==(const Waiter&) const = default;
  };

  mutable std::mutex mu_;
  TimePoint now_{std::chrono::hours(1)};
  std::vector<Waiter> waiters_;
};

}  // namespace tess::library::testing
