#include "app/host/host_run.h"

#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/dispatcher.h"
#include "app/entry/process_entry.h"
#include "app/host/host_protocol.h"
#include "base/diag.h"
#include "base/json_writer.h"
#include "platform/headless/headless_shell.h"

namespace tess::app {
namespace {

// Counts the calls handed to the dispatcher and not yet answered.
class PendingCalls {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mu_);
      --count_;
    }
    cv_.notify_all();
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

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

void serve_line(platform::Shell& shell, LineWriter& out, PendingCalls& pending, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (blank(line)) return;
  auto parsed = parse_host_request(line);
  if (auto* bad = std::get_if<HostRequestError>(&parsed)) {
    platform::InvokeAnswer answer{false, {}};
    answer.json = json_text(Json(bad->message));
    out.write_line(answer_line(bad->id, answer));
    return;
  }
  auto& request = std::get<HostRequest>(parsed);
  pending.add();
  platform::Invoke call{
      .name = std::move(request.cmd),
      .payload = std::move(request.payload),
      .responder = platform::InvokeResponder(
          [&out, &pending, id = std::move(request.id)](platform::InvokeAnswer answer) {
            out.write_line(answer_line(id, answer));
            pending.done();
          }),
  };
  if (!invoke_handler(shell, call)) call.responder.reject(platform::command_not_found(call.name));
}

}  // namespace

int run_host(std::vector<std::string> args) {
  LineWriter out(STDOUT_FILENO);
  PendingCalls pending;
  return run_process(
      std::move(args),
      EntryHooks{
          // The configuration tables of the desktop shell; the headless shell has none.
          .build_configuration = [] {},
          .data_root_env =
              [] { return store::DataRootEnv::from_process(std::string(), std::nullopt); },
          .make_shell =
              [&out](const ShellWiring& wiring) -> Result<std::unique_ptr<platform::Shell>> {
            return std::make_unique<platform::HeadlessShell>(platform::HeadlessOptions{
                .resource_dir = wiring.resource_dir,
                .on_event =
                    [&out](std::string_view name, const OrderedJson& payload) {
                      out.write_line(event_line(name, payload));
                    },
                .runtime = wiring.runtime,
                .dialog_script = {},
            });
          },
          .run_loop =
              [&out, &pending](platform::Shell& shell) {
                std::string line;
                while (std::getline(std::cin, line)) {
                  serve_line(shell, out, pending, std::move(line));
                }
                pending.wait_for_none();
              },
      });
}

}  // namespace tess::app
