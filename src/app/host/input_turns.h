// The host's standard input, read by several threads in turn, so that a call can run on the
// thread that read its line while another thread waits for the next one. Handing a call to
// another thread costs a wake-up of that thread, which on an idle processor stands between
// the line and its answer; here no thread is woken but the one the line itself wakes. The
// threads wait in one epoll set in which the input is armed for one wake at a time
// (EPOLLONESHOT): a line wakes exactly one of them, which reads it, arms the input again for
// the others and goes on with its line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "app/host/host_protocol.h"
#include "base/fd.h"

namespace tess::app {

class InputTurns {
  // Lets open() alone call the constructor.
  struct Key {
    explicit Key() = default;
  };

 public:
  // Nothing for input that epoll cannot wait on (a regular file, /dev/null): that is read
  // by one thread alone.
  static std::unique_ptr<InputTurns> open(int fd, size_t max_line_bytes = kMaxLineBytes);

  InputTurns(Key, int fd, Fd epoll, Fd end_signal, size_t max_line_bytes);
  InputTurns(const InputTurns&) = delete;
  InputTurns& operator=(const InputTurns&) = delete;

  struct Take {
    std::vector<InputLine> lines;  // in the order they came; none only at the end
    // Another thread waited for the input when these lines were taken: the taker's own
    // thread may then run a call of the last of them without holding up the lines after it.
    bool others_waiting = false;
    bool ended = false;  // the input has ended (the lines are its last); every later take too
  };
  // Waits for the next whole lines, or the end of input (or a read error, which ends it).
  Take take();

  // Returns once a take has seen the end of input.
  void wait_for_end();
  // The threads waiting in take() for input now.
  size_t waiting_threads();

 private:
  void arm_input();  // mu_ held
  void end_input();  // mu_ held

  const int fd_;
  const Fd epoll_;
  const Fd end_signal_;  // an eventfd in the set, readable once the input has ended

  std::mutex mu_;
  std::condition_variable ended_cv_;
  LineSplitter lines_;
  size_t waiting_ = 0;  // threads inside take() waiting in the epoll set
  bool ended_ = false;
};

}  // namespace tess::app
