// A lock with one permit that a waiter can give up on after a timeout: the index-run lock
// (an index run waits at most 120 s for it) and the identity-refresh lock. Waiters are
// served in the order they arrived. A waiting task blocks its own thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tess::runtime {

class TimedLock {
 public:
  // Holds the permit until destroyed or released. The lock must outlive its permits.
  class Permit {
   public:
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

    void release();

   private:
    friend class TimedLock;
    explicit Permit(TimedLock* lock) : lock_(lock) {}
    TimedLock* lock_;
  };

  TimedLock() = default;
  TimedLock(const TimedLock&) = delete;
  TimedLock& operator=(const TimedLock&) = delete;

  // Waits as long as it takes.
  Permit acquire();
  // Waits at most `timeout`; nothing when the time ran out or `stop` was requested first.
  std::optional<Permit> acquire_for(std::chrono::milliseconds timeout, std::stop_token stop = {});
  // Waits without a time limit until the permit is free or `stop` is requested.
  std::optional<Permit> acquire_until_stopped(std::stop_token stop);
  // Takes the permit only when it is free and nobody is waiting for it.
  std::optional<Permit> try_acquire();

  // Waiters queued right now.
  size_t waiting_count();

 private:
  using Clock = std::chrono::steady_clock;
  std::optional<Permit> wait(std::optional<Clock::time_point> deadline, std::stop_token stop);
  void give_back();

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool held_ = false;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> queue_;  // tickets of the waiters, oldest first
};

}  // namespace tess::runtime
