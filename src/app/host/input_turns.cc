#include "app/host/input_turns.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tess::app {
namespace {

constexpr uint64_t kInputEvent = 1;
constexpr uint64_t kEndEvent = 2;

bool add_to_set(int epoll, int fd, uint32_t events, uint64_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = tag;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

std::unique_ptr<InputTurns> InputTurns::open(int fd, size_t max_line_bytes) {
  Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
  Fd end_signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (epoll.get() < 0 || end_signal.get() < 0) return nullptr;
  // The end stays readable once signalled, so it wakes every thread that waits, one after
  // the other, and each later wait returns at once.
  if (!add_to_set(epoll.get(), end_signal.get(), EPOLLIN, kEndEvent)) return nullptr;
  // epoll refuses regular files (EPERM): their reads never wait anyway.
  if (!add_to_set(epoll.get(), fd, EPOLLIN | EPOLLONESHOT, kInputEvent)) return nullptr;
  return std::make_unique<InputTurns>(Key{}, fd, std::move(epoll), std::move(end_signal),
                                      max_line_bytes);
}

InputTurns::InputTurns(Key, int fd, Fd epoll, Fd end_signal, size_t max_line_bytes)
    : fd_(fd),
      epoll_(std::move(epoll)),
      end_signal_(std::move(end_signal)),
      lines_(max_line_bytes) {}

void InputTurns::arm_input() {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = kInputEvent;
  // The set holds the input from open() on; a failing re-arm leaves nobody to read it.
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd_, &event) != 0) end_input();
}

void InputTurns::end_input() {
  if (ended_) return;
  ended_ = true;
  lines_.end();
  const uint64_t one = 1;
  // An eventfd that cannot take 1 more already holds a count, and so is readable.
  [[maybe_unused]] const ssize_t written = ::write(end_signal_.get(), &one, sizeof one);
  ended_cv_.notify_all();
}

InputTurns::Take InputTurns::take() {
  std::unique_lock lock(mu_);
  while (!ended_) {
    ++waiting_;
    lock.unlock();
    epoll_event event{};
    const int n = ::epoll_wait(epoll_.get(), &event, 1, -1);
    lock.lock();
    --waiting_;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      end_input();
      break;
    }
    if (n == 0 || event.data.u64 != kInputEvent) continue;  // the end: seen at the loop's top
    // This thread has the input to itself until it arms it again.
    if (!lines_.feed_from(fd_)) {
      end_input();
      break;
    }
    Take take;
    while (std::optional<InputLine> line = lines_.take()) take.lines.push_back(std::move(*line));
    arm_input();
    if (take.lines.empty()) continue;  // part of a line: the rest comes with a later read
    take.others_waiting = waiting_ > 0;
    return take;
  }
  Take take;
  take.ended = true;
  while (std::optional<InputLine> line = lines_.take()) take.lines.push_back(std::move(*line));
  return take;
}

size_t InputTurns::waiting_threads() {
  std::lock_guard lock(mu_);
  return waiting_;
}

void InputTurns::wait_for_end() {
  std::unique_lock lock(mu_);
  ended_cv_.wait(lock, [&] { return ended_; });
}

}  // namespace tess::app
