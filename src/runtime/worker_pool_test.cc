#include "runtime/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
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

// With no thread to be had (a child process whose user may start no more, root's limit
// being left to a user without it), a job that needs one is cancelled at once, and the pool
// shuts down instead of waiting for a thread it never started.
TEST(WorkerPool, AJobNoThreadCanBeStartedForIsCancelled) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    if ((::geteuid() == 0 && ::setuid(65534) != 0) || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
      ::_exit(3);
    }
    WorkerPool pool(2, std::chrono::minutes(10));
    bool ran = false;
    bool cancelled = false;
    try {
      pool.submit({[&] { ran = true; }, [&](const std::string&) { cancelled = true; }});
    } catch (const std::system_error&) {
      ::_exit(2);
    }
    pool.shutdown();
    ::_exit(!ran && cancelled ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not cancelled, 2: submit threw, 3: no limit set";
}

// A pool whose one thread is busy, when no second thread can be started (the child's user
// may start no more once the first runs): the next job is refused at once with the reason,
// not left to wait for the busy thread, which here would wait for it for ever.
TEST(WorkerPool, AJobIsRefusedRatherThanLeftToWaitForABusyThread) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    WorkerPool pool(4, std::chrono::minutes(10));
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool released = false;
    pool.submit({[&] {
                   std::unique_lock lock(mu);
                   started = true;
                   cv.notify_all();
                   cv.wait(lock, [&] { return released; });
                 },
                 {}});
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started; });
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
    bool ran = false;
    std::string reason;
    pool.submit({[&] { ran = true; }, [&](const std::string& why) { reason = why; }});
    const bool refused_at_once = !ran && reason.starts_with(
                                             "task not started: no thread can "
                                             "be started: ");
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    pool.shutdown();
    ::_exit(refused_at_once && !ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: queued behind the busy thread, 3: no limit set";
}

}  // namespace
}  // namespace tess::runtime::internal
