#include "runtime/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tess::runtime::internal {
namespace {

// Waits until the pool has `n` threads waiting for a job.
void wait_for_idle(WorkerPool& pool, size_t n) {
  while (pool.idle_threads() != n) std::this_thread::yield();
}

// Two threads, the second made idle after the first: every later job, one at a time, runs on
// the second, and the first stays idle.
TEST(WorkerPool, AJobGoesToTheThreadThatBecameIdleLast) {
  WorkerPool pool(4, std::chrono::minutes(10));
  std::mutex mu;
  std::condition_variable cv;
  int released = 0;
  int started = 0;
  std::thread::id first;
  std::thread::id second;
  const auto held_until = [&](int stage, std::thread::id& id) {
    return Job{[&, stage] {
                 std::unique_lock lock(mu);
                 id = std::this_thread::get_id();
                 ++started;
                 cv.notify_all();
                 cv.wait(lock, [&] { return released >= stage; });
               },
               {}};
  };
  pool.submit(held_until(1, first));
  pool.submit(held_until(2, second));  // the first still runs: a second thread
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started == 2; });
    released = 1;
  }
  cv.notify_all();
  wait_for_idle(pool, 1);
  {
    std::lock_guard lock(mu);
    released = 2;
  }
  cv.notify_all();
  wait_for_idle(pool, 2);
  ASSERT_NE(first, second);
  for (int i = 0; i < 3; ++i) {
    std::thread::id ran;
    pool.submit(held_until(0, ran));
    wait_for_idle(pool, 2);
    std::lock_guard lock(mu);
    EXPECT_EQ(ran, second) << "job " << i;
  }
}

}  // namespace
}  // namespace tess::runtime::internal
