// Starting tessaloom-host (TESS_HOST_PATH) on a generated corpus's data root and talking to it
// in JSON lines on its standard input and output, for the benches that time the host.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_corpus.h"
#include "store/docs/file_facts.h"

extern char** environ;

namespace tess::bench {

using Clock = std::chrono::steady_clock;

// A child process with its standard input and output on pipes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> strings = argv;
    std::vector<char*> args;
    for (std::string& a : strings) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_strings = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("USERPROFILE=")) {
        env_strings.push_back(entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    close_input();
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      close_input();
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The next line that contains `needle`; nothing at end of output or after a minute.
  std::optional<std::string> line_with(std::string_view needle) {
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(1);
    while (true) {
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The processor time process `pid` has used so far, every thread counted (also those that have
// ended), in microseconds; the kernel counts it in clock ticks, so a figure is good only over
// many of them.
inline double process_cpu_us(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields after it are separated by
  // single blanks, utime and stime the 12th and 13th of them.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline std::vector<std::string> host_env(size_t chunks) {
  return {"HOME=" + corpus_home(chunks).string()};
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline bool integrity_recorded(size_t chunks) {
  const std::filesystem::path db = corpus_db(chunks);
  std::ifstream in(db.parent_path() / "integrity-ok.txt");
  std::string recorded;
  std::getline(in, recorded);
  // The check records the database as file_fingerprint gives it: length and write time.
  return !recorded.empty() && recorded == store::file_fingerprint(db);
}

// A start that stays until the integrity check of the corpus has passed, so that the timed
// starts skip it as a user's starts do while the file is unchanged.
inline bool settle_integrity_check(size_t chunks) {
  if (integrity_recorded(chunks)) return true;
  Child host({TESS_HOST_PATH}, host_env(chunks));
  host.send(R"({"id":1,"cmd":"kb_list","args":{}})");
  if (!host.line_with(R"("id":1)")) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::minutes(5);
  while (!integrity_recorded(chunks) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return integrity_recorded(chunks);
}

}  // namespace tess::bench
