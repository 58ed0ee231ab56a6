/*
 * Puts the watcher's time source on the steady clock, so setting the system's wall time does not
 * shift deadlines.
 */
#include "library/watcher/watch_clock.h"

namespace tess::library {
namespace {

class SteadyWatchClock final : public WatchClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<WatchClock> steady_watch_clock() {
  // Built on the first call, which the language makes thread-safe, and shared from then on.
  static const std::shared_ptr<WatchClock> clock = std::make_shared<SteadyWatchClock>();
  return clock;
}

}  // namespace tess::library
