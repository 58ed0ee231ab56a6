// Starts the built desktop application in a virtual X server on a fresh profile and waits
// until its page has loaded and had its first commands answered, then ends it the way a
// session does (SIGTERM). A second launch on the same profile hands over and exits 0.
// Skipped where no X server can be started.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kApp = TESS_BINARY_DIR "/src/app/tessaloom";
constexpr const char* kXvfb = "/usr/bin/Xvfb";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tess-desktop-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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
    const auto deadline = Clock::now() + timeout;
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
    const auto deadline = Clock::now() + timeout;
    // Standard error closes when the process ends; read it to the end, then wait on the
    // process itself, which a pidfd makes pollable.
    while (read_some(deadline)) {
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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
  bool read_some(Clock::time_point deadline) {
    if (err_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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

class DesktopSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.display().empty()) {
      const fs::path run = home_.path() / "run";
      fs::create_directories(run);
      fs::permissions(run, fs::perms::owner_all);
      env_ = {"HOME=" + home_.path().string(),
              "DISPLAY=" + display_.display(),
              "XDG_RUNTIME_DIR=" + run.string(),
              "TESSALOOM_LOG_CALLS=1",
              "NO_AT_BRIDGE=1",
              "GTK_A11Y=none",
              "LANG=C.UTF-8"};
      if (const char* path = std::getenv("PATH")) env_.push_back(std::string("PATH=") + path);
    }
  }

  TempDir home_;
  VirtualDisplay display_;
  std::vector<std::string> env_;
};

TEST_F(DesktopSmokeTest, PageLoadsAnswersCommandsAndQuitsOnSigterm) {
  if (display_.display().empty()) GTEST_SKIP() << "no X server could be started";
  ASSERT_EQ(::access(kApp, X_OK), 0) << kApp;

  Child app(kApp, {}, env_);
  ASSERT_TRUE(app.started());
  // The page asks for the settings, app_info and the knowledge bases as it starts.
  ASSERT_TRUE(app.wait_stderr_for("shell: answered app_info ok", std::chrono::seconds(90)))
      << app.stderr_text();
  ASSERT_TRUE(app.wait_stderr_for("shell: answered kb_list ok", std::chrono::seconds(30)))
      << app.stderr_text();
  EXPECT_NE(app.stderr_text().find("shell: answered event:listen ok"), std::string::npos)
      << app.stderr_text();

  // A second launch on the same profile finds the running instance, hands over, exits 0.
  Child second(kApp, {"/some/file.pdf"}, env_);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), 0) << second.stderr_text();

  EXPECT_EQ(app.stop(SIGTERM, std::chrono::seconds(30)), 0) << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("Failed to setup app"), std::string::npos);
}

}  // namespace
