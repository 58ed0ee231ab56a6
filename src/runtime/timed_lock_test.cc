/*
 * Checks the lock's single permit from both sides: immediate tries on one thread, and waits that
 * end by a release, a time-out or a stop request. In the tests with a waiting thread, the main
 * thread takes the permit first, so the other thread has to queue. Those tests use await_waiters
 * to see the queue fill before they release or stop, which makes the outcome independent of thread
 * start-up speed.
 */
#include "runtime/timed_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tess::runtime {
namespace {

using std::chrono::milliseconds;

// Yields until `n` waiters are queued, so a test releases while they really wait.
void await_waiters(TimedLock& lock, size_t n) {
  while (lock.waiting_count() < n) std::this_thread::yield();
}

TEST(TimedLock, HasOnePermit) {
  TimedLock lock;
  auto first = lock.try_acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(lock.try_acquire().has_value());
  first->release();
  EXPECT_TRUE(lock.try_acquire().has_value());
}

TEST(TimedLock, GivesUpAfterTheTimeout) {
  TimedLock lock;
  TimedLock::Permit held = lock.acquire();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.acquire_for(milliseconds(30)).has_value());
  // The clock is read before the call, so the measured span covers the whole wait and cannot fall
  // short of 30 ms unless the lock gave up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
  EXPECT_EQ(lock.waiting_count(), 0u);
}

TEST(TimedLock, ReleaseWakesAWaiter) {
  TimedLock lock;
  // Kept in an optional so that reset() can destroy the permit, and so release it, in the middle
  // of the test.
  std::optional<TimedLock::Permit> held = lock.acquire();
  bool got = false;
  std::thread waiter([&] { got = lock.acquire_for(milliseconds(60'000)).has_value(); });
  await_waiters(lock, 1);
  const auto start = std::chrono::steady_clock::now();
  held.reset();
  waiter.join();
  EXPECT_TRUE(got);
  // The bound lies far below the waiter's own 60 s limit, so a waiter that noticed the release
  // only when its time ran out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(10'000));
}

TEST(TimedLock, ServesWaitersInArrivalOrder) {
  TimedLock lock;
  std::optional<TimedLock::Permit> held = lock.acquire();
  std::mutex mu;
  std::vector<int> order;
  auto wait_then_record = [&](int id) {
    TimedLock::Permit p = lock.acquire();
    std::lock_guard guard(mu);
    order.push_back(id);
  };
  std::thread first(wait_then_record, 1);
  // The second thread starts only once the first is queued; otherwise the scheduler would decide
  // who arrives first.
  await_waiters(lock, 1);
  std::thread second(wait_then_record, 2);
  await_waiters(lock, 2);
  held.reset();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(TimedLock, AWaiterThatTimedOutDoesNotBlockTheNext) {
  TimedLock lock;
  std::optional<TimedLock::Permit> held = lock.acquire();
  // The quitter is not awaited as a waiter: on a loaded machine its 20 ms may run out
  // before it could be seen waiting, and the count would never reach 1 again.
  std::thread quitter([&] { EXPECT_FALSE(lock.acquire_for(milliseconds(20)).has_value()); });
  bool got = false;
  std::thread patient([&] { got = lock.acquire_for(milliseconds(60'000)).has_value(); });
  quitter.join();
  // With the quitter joined, the one waiter counted can only be the patient thread. Counting
  // earlier might see the quitter instead and release too soon.
  await_waiters(lock, 1);
  held.reset();
  patient.join();
  EXPECT_TRUE(got);
}

TEST(TimedLock, StopEndsAnUnlimitedWait) {
  TimedLock lock;
  TimedLock::Permit held = lock.acquire();
  std::stop_source stop;
  // Starts empty, and an empty optional does not equal false, so the final check passes only if
  // the wait returned without a permit.
  std::optional<bool> got;
  std::thread waiter([&] { got = lock.acquire_until_stopped(stop.get_token()).has_value(); });
  await_waiters(lock, 1);
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(got, false);
}

TEST(TimedLock, MovedPermitReleasesOnce) {
  TimedLock lock;
  {
    TimedLock::Permit a = lock.acquire();
    TimedLock::Permit b = std::move(a);
    a.release();  // a holds nothing any more
    // b still holds the permit. Had the release through a given it back, this try would succeed.
    EXPECT_FALSE(lock.try_acquire().has_value());
  }
  EXPECT_TRUE(lock.try_acquire().has_value());
}

}  // namespace
}  // namespace tess::runtime
