// Threads that run queued jobs for the runtime. A thread is started whenever a job arrives
// and no thread is idle (up to a maximum; beyond it jobs wait in the queue), so a job that
// blocks for long never holds up the others; a thread idle for the keep-alive time ends.
// A job that needs a new thread when none can be started is not queued behind busy ones,
// which may never come free: it is cancelled at once with the reason.
// A job goes to the thread that became idle last, whose stack and caches are the warmest;
// the others stay idle, and so end first.
// shutdown() lets the threads work off the jobs already queued, joins them, and from then
// on cancels every job submitted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/thread.h"

namespace tess::runtime::internal {

struct Job {
  std::function<void()> run;  // runs the work; must not throw
  // Runs instead, with the reason, when the job will not run: the pool no longer takes
  // jobs ("task cancelled: the runtime shut down"), or no thread can be started for it
  // ("task not started: no thread can be started: {}").
  std::function<void(const std::string& reason)> cancel;
};

inline constexpr const char* kShutDownMessage = "task cancelled: the runtime shut down";

class WorkerPool {
 public:
  // Each thread gets a stack of `stack_bytes` (0: the system's default).
  WorkerPool(size_t max_threads, std::chrono::milliseconds keep_alive, size_t stack_bytes = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // After shutdown the job is cancelled at once, on the caller's thread; so is a job that
  // finds no idle thread when no new one can be started.
  void submit(Job job);
  // Must not be called from one of this pool's own jobs.
  void shutdown();
  // The threads waiting for a job.
  size_t idle_threads();

 private:
  using ThreadList = std::list<Thread>;
  // One waiting thread. Shared, so that a job's submitter may wake it after the lock is
  // released even if the thread has ended by then.
  struct IdleThread {
    std::condition_variable cv;
    bool woken = false;  // mu_ held: a job was queued for it
  };
  void worker_main(ThreadList::iterator self, std::shared_ptr<IdleThread> idle);
  // mu_ held. Starts one more thread; the operating system's reason when none can be had.
  Status start_thread();
  ThreadList take_finished();  // mu_ held

  const size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  const size_t stack_bytes_;

  std::mutex mu_;
  std::condition_variable cv_;  // shutdown: the last thread has left its loop
  std::deque<Job> queue_;
  ThreadList threads_;                             // every thread not yet joined
  std::vector<ThreadList::iterator> finished_;     // threads that left their loop
  size_t live_ = 0;                                // threads still in their loop
  std::vector<std::shared_ptr<IdleThread>> idle_;  // not yet woken, the last to wait last
  bool stopping_ = false;
};

}  // namespace tess::runtime::internal
