/*
 * Passes one permit among threads in order of arrival. A waiter queues a ticket and sleeps until
 * the permit is free and its ticket is at the head; releasing the Permit frees the lock and wakes
 * the waiters. The mutex guards the held flag, the ticket counter and the queue.
 */
#include "runtime/timed_lock.h"

#include <algorithm>
#include <utility>

namespace tess::runtime {

TimedLock::Permit::Permit(Permit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

TimedLock::Permit& TimedLock::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // A permit already held is given back first, or its lock would stay taken for good.
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

TimedLock::Permit::~Permit() { release(); }

void TimedLock::Permit::release() {
  // Clearing the pointer makes a second release, or the destructor after one, do nothing.
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->give_back();
}

// With no deadline and a token that can't be stopped, wait() returns only once granted, so there
// is a permit to dereference.
TimedLock::Permit TimedLock::acquire() { return *wait(std::nullopt, {}); }

std::optional<TimedLock::Permit> TimedLock::acquire_for(std::chrono::milliseconds timeout,
                                                        std::stop_token stop) {
  return wait(Clock::now() + timeout, std::move(stop));
}

std::optional<TimedLock::Permit> TimedLock::acquire_until_stopped(std::stop_token stop) {
  return wait(std::nullopt, std::move(stop));
}

std::optional<TimedLock::Permit> TimedLock::try_acquire() {
  std::lock_guard lock(mu_);
  // A free permit may already be due to a woken waiter that has not run yet; the queue check keeps
  // newcomers from overtaking it.
  if (held_ || !queue_.empty()) return std::nullopt;
  held_ = true;
  return Permit(this);
}

size_t TimedLock::waiting_count() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

std::optional<TimedLock::Permit> TimedLock::wait(std::optional<Clock::time_point> deadline,
                                                 std::stop_token stop) {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  // The queue can't be empty here, since this ticket stays in it until the wait ends.
  const auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
  bool granted = false;
  if (deadline) {
    granted = cv_.wait_until(lock, stop, *deadline, my_turn);
  } else {
    granted = cv_.wait(lock, stop, my_turn);
  }
  if (granted) {
    queue_.pop_front();
    held_ = true;
    return Permit(this);
  }
  // Leaving the queue may put another waiter at its head, so wake them to look again.
  queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  lock.unlock();
  cv_.notify_all();
  return std::nullopt;
}

void TimedLock::give_back() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  // Only the head of the queue can proceed, and waking a single thread might pick another one,
  // which would sleep again.
  cv_.notify_all();
}

}  // namespace tess::runtime
