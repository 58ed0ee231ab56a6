#include "runtime/worker_pool.h"

#include <thread>
#include <utility>

namespace tess::runtime::internal {

WorkerPool::WorkerPool(size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(Job job) {
  std::vector<std::thread> reaped;
  bool accepted = false;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      accepted = true;
      reaped = take_finished();
      queue_.push_back(std::move(job));
      // Every queued job needs an idle thread of its own, or a new one.
      if (idle_ >= queue_.size()) {
        wake = true;
      } else if (live_ < max_threads_) {
        ++live_;
        threads_.emplace_back();
        auto self = std::prev(threads_.end());
        // The new thread takes mu_ before it touches `self`, so the assignment is complete.
        *self = std::thread(&WorkerPool::worker_main, this, self);
      }
    }
  }
  // Woken once the lock is free, so the thread does not wake only to wait for it. An idle
  // thread that times out meanwhile finds the job under the lock before it leaves.
  if (wake) cv_.notify_one();
  for (std::thread& t : reaped) t.join();
  if (!accepted && job.cancel) job.cancel();
}

void WorkerPool::shutdown() {
  ThreadList threads;
  {
    // The threads work off the queue before they leave their loop. Once none is left in
    // it, nobody touches threads_ again, so the list can be joined outside the lock.
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return live_ == 0; });
    threads.swap(threads_);
    finished_.clear();
  }
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::vector<std::thread> WorkerPool::take_finished() {
  std::vector<std::thread> out;
  for (ThreadList::iterator it : finished_) {
    out.push_back(std::move(*it));
    threads_.erase(it);
  }
  finished_.clear();
  return out;
}

void WorkerPool::worker_main(ThreadList::iterator self) {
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
    ++idle_;
    const bool woken =
        cv_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;  // idle for the whole keep-alive time
  }
  --live_;
  if (!stopping_) {
    finished_.push_back(self);
  } else {
    cv_.notify_all();  // shutdown waits for live_ to reach 0
  }
}

}  // namespace tess::runtime::internal
