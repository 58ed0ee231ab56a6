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

}  // namespace

Runtime::Runtime(Options options)
    : tasks_(options.max_task_threads, options.keep_alive),
      blocking_(options.max_blocking_threads, options.keep_alive),
      network_(options.max_network_threads, options.keep_alive) {}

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

Interval Runtime::interval(std::chrono::milliseconds period) const {
  return Interval(period, stop_.get_token());
}

Interval::Interval(std::chrono::milliseconds period, std::stop_token stop)
    : period_(std::max(period, std::chrono::milliseconds(1))),
      stop_(std::move(stop)),
      next_(std::chrono::steady_clock::now()) {}

bool Interval::tick() {
  if (!sleep_until(next_, stop_)) return false;
  next_ = std::max(next_ + period_, std::chrono::steady_clock::now());
  return true;
}

}  // namespace tess::runtime
