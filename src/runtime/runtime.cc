#include "runtime/runtime.h"

#include <algorithm>

namespace tess::runtime {
namespace {

// Sleeps until `deadline`; false as soon as `stop` is requested.
bool sleep_until(std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

class SteadyTickClock final : public TickClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_until(TimePoint deadline, const std::stop_token& stop) const override {
    return tess::runtime::sleep_until(deadline, stop);
  }
};

// A thread wakes a little after its deadline; a tick counts as late only past this, so
// ticks on time keep to their schedule instead of drifting by the wake-up delay.
constexpr std::chrono::milliseconds kLateTickSlack{5};

}  // namespace

const TickClock& steady_tick_clock() {
  static const SteadyTickClock clock;
  return clock;
}

Runtime::Runtime(Options options)
    : tasks_(options.max_task_threads, options.keep_alive, options.task_stack_bytes),
      blocking_(options.max_blocking_threads, options.keep_alive),
      network_(options.max_network_threads, options.keep_alive, options.network_stack_bytes) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  stop_.request_stop();
  tasks_.shutdown();
  blocking_.shutdown();
  network_.shutdown();
}

bool Runtime::sleep_for(std::chrono::milliseconds delay) const {
  return sleep_until(std::chrono::steady_clock::now() + delay, stop_.get_token());
}

Interval Runtime::interval(std::chrono::milliseconds period, const TickClock& clock) const {
  return Interval(period, stop_.get_token(), clock);
}

Interval::Interval(std::chrono::milliseconds period, std::stop_token stop, const TickClock& clock)
    : period_(std::max(period, std::chrono::milliseconds(1))),
      stop_(std::move(stop)),
      clock_(&clock),
      next_(clock.now()) {}

bool Interval::tick() {
  if (!clock_->sleep_until(next_, stop_)) return false;
  const TickClock::TimePoint fired = clock_->now();
  next_ = (fired > next_ + kLateTickSlack ? fired : next_) + period_;
  return true;
}

}  // namespace tess::runtime
