#include "parsing/converter_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tess::parsing {
namespace {

// Owns the posix_spawn attribute objects for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ok = false;

  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ok = true;
  }
  ~SpawnSetup() {
    if (!ok) return;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool prepare(SpawnSetup& s) {
  if (!s.ok) return false;
  if (posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0) != 0 ||
      // Nothing else of ours (database, sockets) is handed to the converter.
      posix_spawn_file_actions_addclosefrom_np(&s.actions, 3) != 0) {
    return false;
  }
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // Its own process group (pgid = its pid), default signal dispositions, nothing blocked:
  // the converter must not inherit an ignored SIGTERM or a blocked SIGCHLD of ours.
  return posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                               POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setpgroup(&s.attr, 0) == 0 &&
         posix_spawnattr_setsigmask(&s.attr, &empty) == 0 &&
         posix_spawnattr_setsigdefault(&s.attr, &all) == 0;
}

// Waits for the child to exit without reaping it, so its pid, and with it the group id,
// cannot be reused while the group is killed. Returns false at the deadline.
bool wait_for_exit(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline,
                   siginfo_t& info) {
  for (;;) {
    info = siginfo_t{};
    const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid != 0) return true;
    if (rc != 0 && errno != EINTR) return true;  // nothing to wait for: treated as ended
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Sleep until the exit or at most 200 ms; a pidfd wakes us at once when it exits.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, 200));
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

bool run_converter_command(const ConverterCommand& command, std::chrono::milliseconds timeout) {
  SpawnSetup setup;
  if (!prepare(setup)) return false;
  std::vector<char*> argv;
  std::string program = command.program.string();
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  siginfo_t info{};
  const bool exited = wait_for_exit(pid, pidfd, deadline, info);
  // The group goes in every case: after a time-out it is the converter itself, after an
  // exit whatever it left running (an office suite's helper processes).
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) close(pidfd);
  if (!exited) return false;
  return info.si_code == CLD_EXITED && info.si_status == 0;
}

}  // namespace tess::parsing
