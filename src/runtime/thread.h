// A thread with a stack of a chosen size, whose start may fail without throwing: a process
// at its thread limit (RLIMIT_NPROC, a cgroup's pids.max, an address space too full for
// another stack) gets the operating system's reason back, and its caller decides what
// becomes of the work instead of the process ending.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace tess::runtime {

class Thread {
 public:
  Thread() = default;
  // Runs `body` on a new thread whose stack is `stack_bytes` long (0: the system's default).
  // Error: "no thread can be started: {}" with the operating system's message.
  static Result<Thread> start(std::function<void()> body, size_t stack_bytes = 0);

  Thread(Thread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) {
    other.joinable_ = false;
  }
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread not yet joined or detached is joined.
  ~Thread();

  bool joinable() const { return joinable_; }
  void join();
  // The thread goes on alone; its end frees it.
  void detach();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace tess::runtime
