// The unbounded channel from a change notifier to its watcher thread. Each message is a
// change event (the paths it names; what kind of change does not matter) or an error of the
// notifier. Closing the channel wakes the receiver at once; messages sent after the close
// are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "library/watcher/watch_clock.h"

namespace tess::library {

struct ChangeEvent {
  std::vector<std::filesystem::path> paths;
};

struct NotifierError {
  std::string message;
};

using WatchMessage = std::variant<ChangeEvent, NotifierError>;

class WatchChannel {
 public:
  enum class Outcome { kMessage, kTimeout, kClosed };
  struct Received {
    Outcome outcome = Outcome::kTimeout;
    std::optional<WatchMessage> message;  // set for kMessage
  };

  // `clock` measures the receiver's deadlines.
  explicit WatchChannel(std::shared_ptr<WatchClock> clock);
  WatchChannel(const WatchChannel&) = delete;
  WatchChannel& operator=(const WatchChannel&) = delete;

  // Any thread; never blocks for long.
  void send(WatchMessage message);
  void close();
  bool closed() const;

  // The next message, kTimeout once `deadline` has come with none, or kClosed as soon as
  // the channel is closed (messages still queued are then dropped). One receiver only.
  Received receive_until(WatchClock::TimePoint deadline);

  // For tests: true once the receiver is blocked with nothing queued and its deadline still
  // ahead (it has handled everything sent so far), or the channel is closed; false after
  // `timeout` of real time.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  bool idle_locked() const;

  const std::shared_ptr<WatchClock> clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // the receiver waits on it
  std::condition_variable idle_cv_;  // wait_idle waits on it
  std::deque<WatchMessage> queue_;
  bool closed_ = false;
  bool receiver_waiting_ = false;
  WatchClock::TimePoint receiver_deadline_{};
};

}  // namespace tess::library
