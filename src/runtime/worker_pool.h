// Threads that run queued jobs for the runtime. A thread is started whenever a job arrives
// and no thread is idle (up to a maximum; beyond it jobs wait in the queue), so a job that
// blocks for long never holds up the others; a thread idle for the keep-alive time ends.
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
#include <thread>
#include <vector>

namespace tess::runtime::internal {

struct Job {
  std::function<void()> run;     // runs the work; must not throw
  std::function<void()> cancel;  // runs instead when the pool no longer takes jobs
};

class WorkerPool {
 public:
  WorkerPool(size_t max_threads, std::chrono::milliseconds keep_alive);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // After shutdown the job is cancelled at once, on the caller's thread; so is a job that
  // needs a new thread when none can be started and none is left to take it later.
  void submit(Job job);
  // Must not be called from one of this pool's own jobs.
  void shutdown();
  // The threads waiting for a job.
  size_t idle_threads();

 private:
  using ThreadList = std::list<std::thread>;
  // One waiting thread. Shared, so that a job's submitter may wake it after the lock is
  // released even if the thread has ended by then.
  struct IdleThread {
    std::condition_variable cv;
    bool woken = false;  // mu_ held: a job was queued for it
  };
  void worker_main(ThreadList::iterator self, std::shared_ptr<IdleThread> idle);
  ThreadList take_finished();  // mu_ held

  const size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;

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
