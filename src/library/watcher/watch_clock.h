// The time source of a folder watcher: the steady clock in the application, a clock the
// test moves by hand in tests, so that the 700 ms quiet period can be crossed without
// waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tess::library {

class WatchClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~WatchClock() = default;
  virtual TimePoint now() const = 0;
  // Blocks on `cv`, whose mutex `lock` holds, until it is notified or `deadline` has come.
  // May return early; the caller checks its condition and the time again.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline) = 0;
};

// The steady clock; one instance serves every watcher.
std::shared_ptr<WatchClock> steady_watch_clock();

}  // namespace tess::library
