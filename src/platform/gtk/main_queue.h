// Hands work to the GTK main thread from any thread. Everything that touches a widget or
// the web view runs there; other threads post closures. Once the main loop has ended the
// queue is closed: a closure still waiting and every later one is not run, its
// `cancelled` counterpart is, so nobody waits forever on a window that is gone.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tess::platform::gtk {

class MainQueue {
 public:
  // The calling thread becomes the main thread; it must run the default GLib main context.
  MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

  // Queues `job` for the main thread, in posting order. After close() it runs `cancelled`
  // (when given) on the calling thread instead and returns false.
  bool post(std::function<void()> job, std::function<void()> cancelled = {});

  // Main thread: from now on nothing runs; the queued jobs' `cancelled` run here.
  void close();

 private:
  // The idle source's callback (a GSourceFunc): runs the queued jobs on the main thread.
  static int drain_source(void* queue);
  void drain();

  struct Job {
    std::function<void()> run;
    std::function<void()> cancelled;
  };

  const std::thread::id main_;
  std::mutex mu_;
  std::deque<Job> jobs_;
  unsigned source_ = 0;  // the pending idle source, 0 when none
  bool closed_ = false;
};

}  // namespace tess::platform::gtk
