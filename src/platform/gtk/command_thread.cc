#include "platform/gtk/command_thread.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/diag.h"
#include "base/escaped_exception.h"

namespace tess::platform::gtk {

CommandThread::CommandThread() : thread_([this] { loop(); }) {}

CommandThread::~CommandThread() {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  // Destroyed outside the lock, while the running job may still work: an unanswered call
  // rejects itself as it goes.
  dropped.clear();
  thread_.join();
}

bool CommandThread::post(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void CommandThread::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The dispatcher answers every failure itself; anything escaping is a fault of ours,
    // and one command must not end the thread that runs all of them.
    if (std::optional<std::string> what = escaped_exception(job)) {
      diag("shell", "a command failed unexpectedly: " + *what);
    }
  }
}

}  // namespace tess::platform::gtk
