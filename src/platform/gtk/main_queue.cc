/*
 * Serialises work from several threads through one mutex-guarded deque that a single GLib source
 * empties. post() appends and installs that source if none is pending, and drain() takes the whole
 * batch. close() is idempotent, so the destructor can repeat it.
 */
#include "platform/gtk/main_queue.h"

#include <glib.h>

#include <thread>
#include <utility>

namespace tess::platform::gtk {
int MainQueue::drain_source(void* queue) {
  static_cast<MainQueue*>(queue)->drain();
  return G_SOURCE_REMOVE;
}

MainQueue::MainQueue() : main_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() { close(); }

bool MainQueue::post(std::function<void()> job, std::function<void()> cancelled) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      jobs_.push_back(Job{std::move(job), std::move(cancelled)});
      // One idle source drains everything queued until it runs.
      if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, this, nullptr);
      return true;
    }
  }
  if (cancelled) cancelled();
  return false;
}

void MainQueue::drain() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    jobs.swap(jobs_);
    source_ = 0;
  }
  // The lock is released by now, so a job may call post() itself; with source_ back at 0, that job
  // gets a new source.
  for (Job& job : jobs) job.run();
}

void MainQueue::close() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    jobs.swap(jobs_);
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
  }
  for (Job& job : jobs) {
    if (job.cancelled) job.cancelled();
  }
}

}  // namespace tess::platform::gtk
