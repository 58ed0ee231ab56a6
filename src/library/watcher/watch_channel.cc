/*
 * Passes messages through a queue under one mutex: senders append and notify, and the receiver
 * takes the oldest or waits on the clock. Before blocking, the receiver records its deadline and
 * that it is waiting, which lets wait_idle() tell a settled receiver from a busy one.
 */
#include "library/watcher/watch_channel.h"

#include <utility>

namespace tess::library {

WatchChannel::WatchChannel(std::shared_ptr<WatchClock> clock) : clock_(std::move(clock)) {}

void WatchChannel::send(WatchMessage message) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(message));
  }
  cv_.notify_all();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  idle_cv_.notify_all();
}

bool WatchChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

WatchChannel::Received WatchChannel::receive_until(WatchClock::TimePoint deadline) {
  std::unique_lock lock(mu_);
  while (true) {
    if (closed_) return Received{Outcome::kClosed, std::nullopt};
    // Checked before the time, so a queued message is delivered even when the deadline has passed.
    if (!queue_.empty()) {
      Received got{Outcome::kMessage, std::move(queue_.front())};
      queue_.pop_front();
      return got;
    }
    if (clock_->now() >= deadline) return Received{Outcome::kTimeout, std::nullopt};
    receiver_waiting_ = true;
    receiver_deadline_ = deadline;
    idle_cv_.notify_all();
    clock_->wait_until(cv_, lock, deadline);
    receiver_waiting_ = false;
  }
}

bool WatchChannel::idle_locked() const {
  // Once the clock has passed the deadline, a receiver that has not woken yet still has work to do
  // and is not idle.
  return closed_ || (receiver_waiting_ && queue_.empty() && clock_->now() < receiver_deadline_);
}

bool WatchChannel::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return idle_cv_.wait_for(lock, timeout, [&] { return idle_locked(); });
}

}  // namespace tess::library
