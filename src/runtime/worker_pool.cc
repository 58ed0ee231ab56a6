#include "runtime/worker_pool.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tess::runtime::internal {

WorkerPool::WorkerPool(size_t max_threads, std::chrono::milliseconds keep_alive, size_t stack_bytes)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      keep_alive_(keep_alive),
      stack_bytes_(stack_bytes) {
  // A thread lists itself here without allocating, so running out of memory never ends one
  // inside its loop (where a throw would end the process). Neither list holds more threads
  // than the pool may have: each start reaps the finished threads first.
  idle_.reserve(max_threads_);
  finished_.reserve(max_threads_);
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(Job job) {
  ThreadList reaped;
  // Made before the lock, where running out of memory leaves everything as it was.
  std::string refused = kShutDownMessage;
  bool accepted = false;
  std::shared_ptr<IdleThread> wake;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      // The one step that may fail (out of memory) before anything has changed: the caller
      // gets the exception and the pool is as it was.
      queue_.push_back(std::move(job));
      accepted = true;
      reaped = take_finished();
      // Every queued job needs an idle thread of its own, or a new one.
      if (!idle_.empty()) {
        wake = std::move(idle_.back());
        idle_.pop_back();
        wake->woken = true;
      } else if (live_ < max_threads_) {
        if (Status started = start_thread(); !started.ok()) {
          // The busy threads may never come free (a job that waits for the next one, say):
          // the job is refused now rather than left to wait for them.
          job = std::move(queue_.back());
          queue_.pop_back();
          accepted = false;
          try {
            refused = "task not started: " + started.error().message();
          } catch (const std::bad_alloc&) {
            refused.assign("task not started");  // within the room the string already has
          }
        }
      }
      // At the maximum: the next thread to come free takes it.
    }
  }
  // Woken once the lock is free, so the thread does not wake only to wait for it. A thread
  // whose wait times out meanwhile finds itself woken when it takes the lock back.
  if (wake) wake->cv.notify_one();
  for (Thread& t : reaped) t.join();
  if (!accepted && job.cancel) job.cancel(refused);
}

Status WorkerPool::start_thread() {
  bool listed = false;
  try {
    // All the new thread needs is made here, so it never allocates in its loop.
    auto idle = std::make_shared<IdleThread>();
    threads_.emplace_back();
    listed = true;
    auto self = std::prev(threads_.end());
    // The new thread takes mu_ before it touches `self`, so the assignment is complete.
    Result<Thread> started = Thread::start(
        [this, self, idle = std::move(idle)]() mutable { worker_main(self, std::move(idle)); },
        stack_bytes_);
    if (!started.ok()) {
      threads_.pop_back();
      return started.error();
    }
    *self = std::move(started).value();
    ++live_;
    return ok_status();
  } catch (const std::bad_alloc&) {
    if (listed) threads_.pop_back();
    return Error::text("no thread can be started: out of memory");
  }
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

WorkerPool::ThreadList WorkerPool::take_finished() {
  ThreadList out;  // moved over node by node: nothing is allocated
  for (ThreadList::iterator it : finished_) out.splice(out.end(), threads_, it);
  finished_.clear();
  return out;
}

void WorkerPool::worker_main(ThreadList::iterator self, std::shared_ptr<IdleThread> idle) {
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
