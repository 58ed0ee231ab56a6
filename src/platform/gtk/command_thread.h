// The thread the program's commands run on in the desktop shell. A synchronous command
// (an export, a restore, a report) may take seconds; run on the GTK main thread it would
// freeze the window, which could then show neither its progress nor anything else. The
// page's calls run here one after another, in the order they came, as they did on the main
// thread; an asynchronous command only starts its task here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tess::platform::gtk {

class CommandThread {
 public:
  CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  // Stops: the running job ends, jobs still waiting are destroyed unrun.
  ~CommandThread();

  // Any thread: queues `job`; false (and `job` dropped) once the thread is stopping.
  bool post(std::function<void()> job);

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace tess::platform::gtk
