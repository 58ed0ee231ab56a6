// Drives a built tessaloom-host over its pipes for end-to-end tests: sends JSON-line calls
// and reads its output until the awaited answer or event has arrived, keeping the events
// that came meanwhile. Every wait has an overall deadline; nothing sleeps.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_writer.h"

extern char** environ;

namespace tess::app::testing {

class HostSession {
 public:
  using Clock = std::chrono::steady_clock;

  // `env` is the whole environment of the host, PATH added.
  HostSession(const std::string& host_path, std::vector<std::string> env) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (const char* path = ::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = host_path;
    char* argv[] = {program.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << host_path;
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;
  ~HostSession() {
    close_input();
    if (pid_ > 0) (void)wait_exit();
    ::close(out_);
  }

  pid_t pid() const { return pid_; }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends the call without waiting for its answer; false (a test failure) when the host
  // cannot be written to.
  bool send(const std::string& id, const std::string& cmd, const Json& args) {
    const std::string line = json_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "cannot write to the host";
      return false;
    }
    return true;
  }
  // Ends the host with SIGKILL, as a crash or a power cut would, and reaps it.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)wait_exit();
  }

  // Sends the call and returns its whole answer line ({"id":..,"ok":..} or {"id":..,"err":..});
  // null when none came before the deadline.
  Json call(const std::string& id, const std::string& cmd, const Json& args) {
    if (!send(id, cmd, args)) return nullptr;
    return answer(id);
  }
  // The whole answer line of a call sent earlier; null when none came before the deadline.
  Json answer(const std::string& id) {
    return read_until([&](const Json& msg) { return msg.contains("id") && msg["id"] == id; });
  }

  // The answers of calls that may end in any order, by id; null for one that never came.
  std::map<std::string, Json> answers(const std::vector<std::string>& ids) {
    std::map<std::string, Json> got;
    for (const std::string& id : ids) got[id] = nullptr;
    for (size_t left = ids.size(); left > 0; --left) {
      const Json msg = read_until([&](const Json& m) {
        if (!m.contains("id") || !m["id"].is_string()) return false;
        const auto it = got.find(m["id"].get<std::string>());
        return it != got.end() && it->second.is_null();
      });
      if (msg.is_null()) break;
      got[msg["id"].get<std::string>()] = msg;
    }
    return got;
  }

  // The answer's "ok" value; a failure when the call failed.
  Json ok(const std::string& id, const std::string& cmd, const Json& args) {
    const Json answer = call(id, cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.value("ok", Json());
  }

  // Every event still to come until the host closes its output, and the events already seen.
  std::vector<Json> events_until_exit() {
    while (true) {
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, 60'000) <= 0) {
        ADD_FAILURE() << "the host did not end its output in time";
        break;
      }
      char chunk[8192];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      Json msg = Json::parse(buffer_.substr(0, nl), nullptr, false);
      buffer_.erase(0, nl + 1);
      if (!msg.is_discarded() && msg.contains("event")) events_.push_back(std::move(msg));
    }
    return std::exchange(events_, {});
  }

  // The payload of the first event of that name, seen or still to come, that `match`
  // accepts; it is used up. Null after the deadline.
  Json event(const std::string& name, const std::function<bool(const Json&)>& match = {}) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if ((*it)["event"] == name && (!match || match((*it)["payload"]))) {
        Json payload = (*it)["payload"];
        events_.erase(it);
        return payload;
      }
    }
    const Json found = read_until([&](const Json& msg) {
      return msg.value("event", "") == name && (!match || match(msg["payload"]));
    });
    if (found.is_null()) return nullptr;
    // read_until kept it among the events: take it out again.
    events_.pop_back();
    return found["payload"];
  }

 private:
  // Reads lines until one satisfies `done`; events are kept. Null at the deadline or EOF.
  // The deadline only ends a host that hangs: on a machine busy with other work an image's
  // OCR alone can take minutes, so it is far beyond what any answer needs.
  Json read_until(const std::function<bool(const Json&)>& done) {
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(5);
    while (true) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        Json msg = Json::parse(line, nullptr, false);
        if (msg.is_discarded()) {
          ADD_FAILURE() << "not JSON: " << line;
          continue;
        }
        if (msg.contains("event")) events_.push_back(msg);
        if (done(msg)) return msg;
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd pfd{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) {
        ADD_FAILURE() << "the host did not answer in time";
        return nullptr;
      }
      char chunk[8192];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        ADD_FAILURE() << "the host closed its output";
        return nullptr;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<Json> events_;
};

}  // namespace tess::app::testing
