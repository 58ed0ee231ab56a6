#include "platform/os/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace tess::platform {
namespace {

Error os_error(int err) { return Error::text(std::strerror(err)); }

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The lookup happens here, before fork, because the child may only make
// async-signal-safe calls and execvp's own search allocates.
Result<std::string> find_program(const std::string& name) {
  if (name.empty()) return os_error(ENOENT);
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return os_error(::access(name.c_str(), F_OK) == 0 ? EACCES : ENOENT);
  }
  const char* env_path = std::getenv("PATH");
  std::string_view dirs = env_path != nullptr ? env_path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate(dir.empty() ? "." : dir);
    candidate.append("/").append(name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return os_error(ENOENT);
}

void write_errno_and_exit(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* path, char* const* argv, int report_fd) {
  ::setsid();
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);

  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) write_errno_and_exit(report_fd, errno);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) {
    write_errno_and_exit(report_fd, errno);
  }
  // Everything above stderr except the report pipe (close-on-exec) is closed, so the
  // program cannot hold our pipes or database files open.
  const unsigned first = STDERR_FILENO + 1;
  const unsigned report = static_cast<unsigned>(report_fd);
  if (report > first) ::close_range(first, report - 1, 0);
  ::close_range(report + 1, ~0U, 0);

  ::execve(path, argv, environ);
  write_errno_and_exit(report_fd, errno);
  ::_exit(127);
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return os_error(EINVAL);
  TESS_ASSIGN_OR_RETURN(const std::string path, find_program(argv[0]));

  std::vector<char*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const std::string& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
  c_argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return os_error(errno);

  // Fork twice: the intermediate child exits at once, so the program is adopted by init
  // and reaped there, and we wait only for that short-lived child.
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return os_error(err);
  }
  if (child == 0) {
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) write_errno_and_exit(report[1], errno);
    if (grandchild > 0) ::_exit(0);
    exec_child(path.c_str(), c_argv.data(), report[1]);
  }

  ::close(report[1]);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches end of file when exec succeeded (close-on-exec) or carries the errno
  // of the step that failed.
  int child_err = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) return os_error(child_err);
  return ok_status();
}

Status exec_with_same_arguments(const std::filesystem::path& executable) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string cmdline = buf.str();
  std::vector<std::string> args;
  for (size_t pos = 0; pos < cmdline.size();) {
    size_t end = cmdline.find('\0', pos);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(pos, end - pos));
    pos = end + 1;
  }
  if (args.empty()) args.emplace_back();
  args[0] = executable.string();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Descriptors the new program does not know of (sockets, database files) go away.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), argv.data());
  return os_error(errno);
}

}  // namespace tess::platform
