#include "parsing/converter_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tess::parsing {
namespace {

constexpr int kStopCheckMs = 100;

// In the child between fork and exec: only calls that are safe there in a process with
// threads. The converter gets its own process group, null standard streams, no other file
// of ours (database, sockets), default signal dispositions with nothing blocked, and dies
// with the thread that started it, so it never outlives a host that was killed.
[[noreturn]] void become_converter(char* const argv[], pid_t parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above: nothing would signal us then.
  if (getppid() != parent) _exit(127);
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
    _exit(127);
  }
  close_range(3, ~0U, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  execve(argv[0], argv, environ);
  _exit(127);
}

enum class Wait { kExited, kTimedOut, kStopped };

// Waits for the child to exit without reaping it, so its pid, and with it the group id,
// cannot be reused while the group is killed.
Wait wait_for_exit(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()>& stop, siginfo_t& info) {
  for (;;) {
    info = siginfo_t{};
    const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid != 0) return Wait::kExited;
    if (rc != 0 && errno != EINTR) return Wait::kExited;  // nothing to wait for: ended
    if (stop && stop()) return Wait::kStopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::kTimedOut;
    // Sleep until the exit or the next look at the stop check; a pidfd wakes us at once
    // when the child exits.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, kStopCheckMs));
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, wait_ms);
    } else {
      const timespec ts{0, static_cast<long>(wait_ms) * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
}

}  // namespace

ConverterEnd run_converter(const ConverterCommand& command, std::chrono::milliseconds timeout,
                           const std::function<bool()>& stop) {
  // Everything the child needs is built before the fork: it may not allocate.
  std::vector<char*> argv;
  std::string program = command.program.string();
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return ConverterEnd::kFailed;
  if (pid == 0) become_converter(argv.data(), parent);
  // Also from this side, so that the group exists before it may be killed below.
  setpgid(pid, pid);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  siginfo_t info{};
  const Wait end = wait_for_exit(pid, pidfd, deadline, stop, info);
  // The group goes in every case: after a time-out or a stop it is the converter itself,
  // after an exit whatever it left running (an office suite's helper processes).
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) close(pidfd);
  if (end == Wait::kStopped) return ConverterEnd::kStopped;
  if (end == Wait::kTimedOut) return ConverterEnd::kFailed;
  return info.si_code == CLD_EXITED && info.si_status == 0 ? ConverterEnd::kSucceeded
                                                           : ConverterEnd::kFailed;
}

bool run_converter_command(const ConverterCommand& command, std::chrono::milliseconds timeout) {
  return run_converter(command, timeout) == ConverterEnd::kSucceeded;
}

}  // namespace tess::parsing
