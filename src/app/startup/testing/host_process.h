// Starts the built tessaloom-host with an environment of the test's own (its own HOME) and
// talks to it over pipes: JSON lines in, answer and event lines out, diagnostics on a pipe
// of their own that the test can wait on line by line. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tess::app::testing {

inline const char* const kHostPath = TESS_BINARY_DIR "/src/app/tessaloom-host";

class HostProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `env` replaces the environment; only PATH is kept from ours. `program` is the built
  // host unless another copy of it is given.
  HostProcess(std::vector<std::string> env, std::vector<std::string> args = {},
              std::string program = kHostPath) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (const char* path = ::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() {
    close_input();
    if (pid_ > 0) (void)wait_exit();
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    const std::string data = line + "\n";
    ASSERT_EQ(::write(in_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next output line within `timeout`; nothing at the end of output or on time-out.
  std::optional<std::string> next_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return next_line_of(out_, out_buffer_, timeout);
  }
  // Reads diagnostics until a line containing `text` arrives (true) or the time is up.
  bool wait_stderr_for(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      std::optional<std::string> line = next_line_of(err_, err_buffer_, left);
      if (!line) return false;
      stderr_seen_ += *line + "\n";
      if (line->find(text) != std::string::npos) return true;
    }
  }

  // Waits for the exit (at most 20 s), returns the exit status (-1 when killed).
  int wait_exit() {
    drain(out_, out_buffer_, std::chrono::seconds(20));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // After wait_exit: every output line not yet read, and the whole of standard error.
  std::vector<std::string> remaining_lines() {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = next_line(std::chrono::milliseconds(0))) {
      lines.push_back(*line);
    }
    return lines;
  }
  std::string all_stderr() {
    drain(err_, err_buffer_, std::chrono::seconds(20));
    std::string all = stderr_seen_ + err_buffer_;
    stderr_seen_.clear();
    err_buffer_.clear();
    return all;
  }

 private:
  // Reads `fd` into `buffer` until its end or the timeout.
  static void drain(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  static std::optional<std::string> next_line_of(int fd, std::string& buffer,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      const size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0)
        return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_, err_buffer_, stderr_seen_;
};

}  // namespace tess::app::testing
