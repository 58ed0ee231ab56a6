#include "runtime/worker_pool.h"

#include <memory>
#include <utility>
#include <vector>

namespace tess::runtime::internal {

WorkerPool::WorkerPool(size_t max_threads, std::chrono::milliseconds keep_alive, size_t stack_bytes)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      keep_alive_(keep_alive),
      stack_bytes_(stack_bytes) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(Job job) {
  std::vector<Thread> reaped;
  std::string refused = kShutDownMessage;
  bool accepted = false;
  std::shared_ptr<IdleThread> wake;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      reaped = take_finished();
      // Every queued job needs an idle thread of its own, or a new one.
      if (!idle_.empty()) {
        accepted = true;
        wake = std::move(idle_.back());
        idle_.pop_back();
        wake->woken = true;
      } else if (live_ < max_threads_) {
        threads_.emplace_back();
        auto self = std::prev(threads_.end());
        // The new thread takes mu_ before it touches `self`, so the assignment is complete.
        Result<Thread> started = Thread::start([this, self] { worker_main(self); }, stack_bytes_);
        if (started.ok()) {
          accepted = true;
          ++live_;
          *self = std::move(started).value();
        } else {
          // The busy threads may never come free (a job that waits for the next one, say):
          // the job is refused now rather than left to wait for them.
          threads_.erase(self);
          refused = "task not started: " + started.error().message();
        }
      } else {
        accepted = true;  // at the maximum: the next thread to come free takes it
      }
      if (accepted) queue_.push_back(std::move(job));
    }
  }
  // Woken once the lock is free, so the thread does not wake only to wait for it. A thread
  // whose wait times out meanwhile finds itself woken when it takes the lock back.
  if (wake) wake->cv.notify_one();
  for (Thread& t : reaped) t.join();
  if (!accepted && job.cancel) job.cancel(refused);
}

void WorkerPool::shutdown() {
  ThreadList threads;
  {
    // The threads work off the queue before they leave their loop. Once none is left in
    // it, nobody touches threads_ again, so the list can be joined outside the lock.
    std::unique_lock lock(mu_);
    stopping_ = true;
    for (const std::shared_ptr<IdleThread>& idle : idle_) idle->cv.notify_one();
    cv_.wait(lock, [&] { return live_ == 0; });
    threads.swap(threads_);
    finished_.clear();
  }
  for (Thread& t : threads) t.join();
}

size_t WorkerPool::idle_threads() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

std::vector<Thread> WorkerPool::take_finished() {
  std::vector<Thread> out;
  for (ThreadList::iterator it : finished_) {
    out.push_back(std::move(*it));
    threads_.erase(it);
  }
  finished_.clear();
  return out;
}

void WorkerPool::worker_main(ThreadList::iterator self) {
  const auto idle = std::make_shared<IdleThread>();
  std::unique_lock lock(mu_);
  while (true) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job.run();
      job = Job{};  // release what the job captured before waiting again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    idle->woken = false;
    idle_.push_back(idle);
    idle->cv.wait_for(lock, keep_alive_, [&] { return idle->woken || stopping_; });
    if (!idle->woken) {
      // Still listed, so no job was queued for this thread.
      std::erase(idle_, idle);
      if (!stopping_) break;  // idle for the whole keep-alive time
    }
  }
  --live_;
  if (!stopping_) {
    finished_.push_back(self);
  } else {
    cv_.notify_all();  // shutdown waits for live_ to reach 0
  }
}

}  // namespace tess::runtime::internal
