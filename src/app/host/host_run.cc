#include "app/host/host_run.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/dispatcher.h"
#include "app/entry/process_entry.h"
#include "app/host/host_protocol.h"
#include "base/diag.h"
#include "base/json_writer.h"
#include "platform/headless/headless_shell.h"
#include "platform/os/spawn.h"

namespace tess::app {
namespace {

// Counts the calls handed to the dispatcher and not yet answered.
class PendingCalls {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  // Returns how many calls are still unanswered.
  long done() {
    long left = 0;
    {
      std::lock_guard lock(mu_);
      left = --count_;
    }
    cv_.notify_all();
    return left;
  }
  void wait_for_none() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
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
  void run_if_requested() {
    std::optional<std::filesystem::path> executable;
    {
      std::lock_guard lock(mu_);
      executable = executable_;
    }
    if (!executable) return;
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
  pending.add();
  platform::Invoke call{
      .name = std::move(request.cmd),
      .payload = std::move(request.payload),
      .responder = platform::InvokeResponder(
          [&out, &pending, &restart, id = std::move(request.id)](platform::InvokeAnswer answer) {
            out.write_line(answer_line(id, answer));
            if (pending.done() == 0) restart.run_if_requested();
          }),
  };
  if (!invoke_handler(shell, call)) call.responder.reject(platform::command_not_found(call.name));
}

}  // namespace

int run_host(std::vector<std::string> args) {
  LineWriter out(STDOUT_FILENO);
  PendingCalls pending;
  RestartRequest restart;
  return run_process(
      std::move(args),
      EntryHooks{
          // The configuration tables of the desktop shell; the headless shell has none.
          .build_configuration = [] {},
          .data_root_env =
              [] { return store::DataRootEnv::from_process(std::string(), std::nullopt); },
          .make_shell = [&out, &restart](
                            const ShellWiring& wiring) -> Result<std::unique_ptr<platform::Shell>> {
            auto shell = std::make_unique<platform::HeadlessShell>(platform::HeadlessOptions{
                .resource_dir = wiring.resource_dir,
                .on_event =
                    [&out](std::string_view name, const OrderedJson& payload) {
                      out.write_line(event_line(name, payload));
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
              [&out, &pending, &restart](platform::Shell& shell) {
                LineReader lines(STDIN_FILENO);
                while (std::optional<InputLine> line = lines.next()) {
                  serve_line(shell, out, pending, restart, std::move(*line));
                }
                pending.wait_for_none();
              },
      });
}

}  // namespace tess::app
