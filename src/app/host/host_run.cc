#include "app/host/host_run.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/dispatcher.h"
#include "app/entry/process_entry.h"
#include "app/host/end_hold.h"
#include "app/host/host_protocol.h"
#include "base/diag.h"
#include "base/escaped_exception.h"
#include "base/json_writer.h"
#include "platform/headless/headless_shell.h"
#include "platform/os/spawn.h"

namespace tess::app {
namespace {

// At end of input the calls still running get this long to answer. A call that waits on
// a peer that never answers is not waited for beyond it: the host answers it with an error
// and ends.
constexpr std::chrono::seconds kInFlightGrace{2};

// The background work of the start (the integrity check, the model and cache warm-ups, the
// session refresh) waits for the first call to be under way, so that its threads do not
// stand in the first answer's way; without any input it starts after this. Input that ends
// before its first call ends the process without it.
constexpr std::chrono::milliseconds kStartupWorkIdleDelay{100};

constexpr std::string_view kAbandonedCall =
    "host_exiting: the input ended while the call was still running";

// The calls handed to the dispatcher and not yet answered, by the id each answer carries.
// An answer is written only while its call is still listed, so a call answered by the
// host at exit is never answered a second time.
class PendingCalls {
 public:
  uint64_t add(Json id) {
    std::lock_guard lock(mu_);
    calls_.emplace(next_, std::move(id));
    return next_++;
  }
  // Takes a listed call off the list and writes its answer; true when no call is left
  // unanswered. The line is written outside the lock: the reader it wakes may take this
  // thread's processor, and the next request must not wait behind that to be listed.
  bool answer(LineWriter& out, uint64_t call, const platform::InvokeAnswer& answer) {
    Json id;
    {
      std::lock_guard lock(mu_);
      const auto it = calls_.find(call);
      if (it == calls_.end()) return false;
      id = std::move(it->second);
      calls_.erase(it);
      ++writing_;
    }
    out.write_answer(answer_line(id, answer));
    bool none_left = false;
    {
      std::lock_guard lock(mu_);
      --writing_;
      none_left = calls_.empty() && writing_ == 0;
    }
    cv_.notify_all();
    return none_left;
  }
  // True when every call was answered within `limit`.
  bool wait_for_none(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return calls_.empty() && writing_ == 0; });
  }
  // Answers every call still listed with `error`; their own answers are dropped. Returns once
  // the answers taken off the list before it are written, so none is written after it.
  size_t abandon_all(LineWriter& out, std::string_view error) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return writing_ == 0; });
    const platform::InvokeAnswer answer{false, json_text(Json(std::string(error)))};
    for (const auto& [call, id] : calls_) out.write_line(answer_line(id, answer));
    const size_t count = calls_.size();
    calls_.clear();
    return count;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Json> calls_;
  size_t writing_ = 0;  // answers taken off the list and not yet written
  uint64_t next_ = 0;
};

// The executable an update asked to restart into; the host replaces itself by it once every
// call under way, the one that asked among them, has been answered.
class RestartRequest {
 public:
  Status request(const std::filesystem::path& executable) {
    std::lock_guard lock(mu_);
    executable_ = executable;
    return ok_status();
  }
  // The lines queued so far, the last answer among them, are written before the process
  // is replaced.
  void run_if_requested(LineWriter& out) {
    std::optional<std::filesystem::path> executable;
    {
      std::lock_guard lock(mu_);
      executable = executable_;
    }
    if (!executable) return;
    out.flush();
    Status failed = platform::exec_with_same_arguments(*executable);
    diag("update", "cannot restart into " + executable->string() + ": " + failed.error().message());
  }

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> executable_;
};

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

void answer_bad_line(LineWriter& out, const Json& id, const std::string& message) {
  platform::InvokeAnswer answer{false, {}};
  answer.json = json_text(Json(message));
  out.write_line(answer_line(id, answer));
}

void serve_line(platform::Shell& shell, LineWriter& out, PendingCalls& pending,
                RestartRequest& restart, InputLine input) {
  if (input.too_long) return answer_bad_line(out, nullptr, line_too_long_text());
  std::string& line = input.text;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (blank(line)) return;
  auto parsed = parse_host_request(line);
  if (auto* bad = std::get_if<HostRequestError>(&parsed)) {
    return answer_bad_line(out, bad->id, bad->message);
  }
  auto& request = std::get<HostRequest>(parsed);
  const uint64_t id = pending.add(std::move(request.id));
  platform::Invoke call{
      .name = std::move(request.cmd),
      .payload = std::move(request.payload),
      .responder =
          platform::InvokeResponder([&out, &pending, &restart, id](platform::InvokeAnswer answer) {
            if (pending.answer(out, id, answer)) restart.run_if_requested(out);
          }),
  };
  if (!invoke_handler(shell, call)) {
    call.responder.reject(platform::command_not_found(call.name));
  }
}

// The lines of standard input, read by this one thread in their order until the input ends.
// A synchronous command runs here before the next line is read, so consecutive calls take
// effect in the order of their lines; an asynchronous one is handed to the runtime and may
// overlap what follows.
void serve_input(platform::Shell& shell, LineWriter& out, PendingCalls& pending,
                 RestartRequest& restart, StartupWorkStart& start_work) {
  if (!input_within(STDIN_FILENO, kStartupWorkIdleDelay)) start_work();
  LineReader lines(STDIN_FILENO);
  while (std::optional<InputLine> line = lines.next()) {
    const std::optional<std::string> failed =
        escaped_exception([&] { serve_line(shell, out, pending, restart, std::move(*line)); });
    if (failed) diag("host", "serving a line failed: " + *failed);
    start_work();
  }
}

}  // namespace

int run_host(std::vector<std::string> args) {
  LineWriter out(STDOUT_FILENO);
  PendingCalls pending;
  RestartRequest restart;
  const EndHold hold = EndHold::from_environment();
  return run_process(
      std::move(args),
      EntryHooks{
          // The configuration tables are the desktop shell's; the headless shell has none.
          .build_configuration = nullptr,
          .data_root_env =
              [] { return store::DataRootEnv::from_process(std::string(), std::nullopt); },
          .make_shell = [&out, &restart](
                            const ShellWiring& wiring) -> Result<std::unique_ptr<platform::Shell>> {
            auto shell = std::make_unique<platform::HeadlessShell>(platform::HeadlessOptions{
                .resource_dir = wiring.resource_dir,
                .on_event =
                    [&out](std::string_view name, std::string_view payload_json) {
                      out.write_line(event_line(name, payload_json));
                    },
                .runtime = wiring.runtime,
                .dialog_script = {},
            });
            shell->set_restart_handler([&restart](const std::filesystem::path& executable) {
              return restart.request(executable);
            });
            return std::unique_ptr<platform::Shell>(std::move(shell));
          },
          .run_loop =
              [&out, &pending, &restart, &hold](platform::Shell& shell,
                                                StartupWorkStart& start_work,
                                                const std::function<void()>& ending) {
                serve_input(shell, out, pending, restart, start_work);
                // No call is taken from here on: a launch now waits for this end instead of
                // being told that its window is shown.
                ending();
                // The end of input ends the process: background work starts winding down
                // while the calls still running get their grace.
                shell.runtime().request_stop();
                hold.at("grace");
                if (!pending.wait_for_none(kInFlightGrace)) {
                  const size_t left = pending.abandon_all(out, kAbandonedCall);
                  diag("host",
                       "end of input: " + std::to_string(left) + " calls still running were ended");
                }
                // Every answer is out before the end, which may come as an exit that does
                // not wait for the background work (and so would not wait for the writer).
                hold.at("flush");
                out.flush();
              },
      });
}

}  // namespace tess::app
