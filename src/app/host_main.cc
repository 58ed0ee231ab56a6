// tessaloom-host: the backend without a window. It opens the store, then serves command
// calls as JSON lines on standard input and answers them, with the events the backend
// emits, as JSON lines on standard output (host/host_protocol.h). Diagnostics go to
// standard error. At the end of input it waits for the calls still running, then exits 0.

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "app/dispatcher.h"
#include "app/host/host_protocol.h"
#include "app/host/host_store.h"
#include "base/diag.h"
#include "platform/headless/headless_shell.h"
#include "platform/os/autostart.h"
#include "runtime/runtime.h"
#include "wrap/http/http.h"

namespace {

using tess::Json;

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

// The resources are installed beside the executable.
std::filesystem::path resource_dir() {
  tess::Result<std::filesystem::path> exe = tess::platform::current_executable();
  return exe.ok() ? exe->parent_path() : std::filesystem::path();
}

void serve_line(tess::platform::Shell& shell, tess::app::LineWriter& out, PendingCalls& pending,
                std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (blank(line)) return;
  auto parsed = tess::app::parse_host_request(line);
  if (auto* bad = std::get_if<tess::app::HostRequestError>(&parsed)) {
    tess::platform::InvokeAnswer answer{false, {}};
    answer.json = tess::json_text(Json(bad->message));
    out.write_line(tess::app::answer_line(bad->id, answer));
    return;
  }
  auto& request = std::get<tess::app::HostRequest>(parsed);
  pending.add();
  tess::platform::Invoke call{
      .name = std::move(request.cmd),
      .payload = std::move(request.payload),
      .responder = tess::platform::InvokeResponder(
          [&out, &pending, id = std::move(request.id)](tess::platform::InvokeAnswer answer) {
            out.write_line(tess::app::answer_line(id, answer));
            pending.done();
          }),
  };
  if (!tess::app::invoke_handler(shell, call)) {
    call.responder.reject(tess::platform::command_not_found(call.name));
  }
}

}  // namespace

int main() {
  // A reader that goes away must not kill the host in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);
  if (tess::Status init = tess::http::global_init(); !init.ok()) {
    tess::diag("http", init.error().message());
  }

  tess::app::LineWriter out(STDOUT_FILENO);
  PendingCalls pending;
  int exit_code = 0;
  {
    tess::runtime::Runtime runtime;
    tess::platform::HeadlessShell shell(tess::platform::HeadlessOptions{
        .resource_dir = resource_dir(),
        .on_event =
            [&out](std::string_view name, const Json& payload) {
              out.write_line(tess::app::event_line(name, payload));
            },
        .runtime = &runtime,
        .dialog_script = {},
    });

    auto state = tess::app::open_store_for_host(shell);
    if (!state.ok()) {
      tess::diag_line("Failed to setup app: " + state.error().message());
      exit_code = 1;
    } else {
      std::string line;
      while (std::getline(std::cin, line)) serve_line(shell, out, pending, std::move(line));
      pending.wait_for_none();
    }
    runtime.shutdown();
  }
  return exit_code;
}
