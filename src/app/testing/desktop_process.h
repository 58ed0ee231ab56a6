// Processes for the end-to-end tests of the desktop application: a child program with its
// standard error on a pipe, and a virtual X server on a display number it picks itself.
// Every wait has a deadline; nothing sleeps.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess::app::testing {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

// One child with its standard error (and optionally one more descriptor) on pipes.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
        int extra_fd = -1) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  bool started() const { return pid_ > 0; }

  // Reads standard error until a line holds `text` (true), the pipe ends or time is up.
  bool wait_stderr_for(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t scanned = 0;
    for (;;) {
      const size_t at = seen_.find(text, scanned > text.size() ? scanned - text.size() : 0);
      if (at != std::string::npos) return true;
      scanned = seen_.size();
      if (!read_some(deadline)) return false;
    }
  }

  // Sends `sig` and waits for the exit; the exit status, or -1 when it did not end by
  // itself in time or ended by a signal.
  int stop(int sig, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (sig != 0) ::kill(pid_, sig);
    return wait_exit(timeout);
  }

  int wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Standard error closes when the process ends; read it to the end, then wait on the
    // process itself, which a pidfd makes pollable.
    while (read_some(deadline)) {
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    ::close(pidfd);
    if (ready <= 0) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& stderr_text() const { return seen_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    if (err_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  std::string seen_;
};

// A virtual X server on a display number it picks itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (::access(kXvfb, X_OK) != 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    xvfb_.emplace(kXvfb,
                  std::vector<std::string>{"-displayfd", "3", "-screen", "0", "1600x1000x24",
                                           "-nolisten", "tcp"},
                  std::vector<std::string>{}, fds[1]);
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  ~VirtualDisplay() {
    // SIGTERM lets the server remove its lock and socket files.
    if (xvfb_) xvfb_->stop(SIGTERM, std::chrono::seconds(10));
  }

  // ":N", or empty when no server could be started.
  const std::string& display() const { return display_; }

 private:
  std::optional<Child> xvfb_;
  std::string display_;
};

}  // namespace tess::app::testing
