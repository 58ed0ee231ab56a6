#include "app/host/host_run.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/app_services.h"
#include "app/dispatcher.h"
#include "app/host/host_protocol.h"
#include "app/startup/run.h"
#include "app/startup/setup_app.h"
#include "base/diag.h"
#include "base/json_writer.h"
#include "platform/headless/headless_shell.h"
#include "platform/os/autostart.h"
#include "platform/single_instance.h"
#include "runtime/runtime.h"
#include "wrap/http/http.h"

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

// The resources are installed beside the executable.
std::filesystem::path resource_dir() {
  Result<std::filesystem::path> exe = platform::current_executable();
  return exe.ok() ? exe->parent_path() : std::filesystem::path();
}

std::optional<std::filesystem::path> runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

std::string working_directory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

void answer_bad_line(LineWriter& out, const Json& id, const std::string& message) {
  platform::InvokeAnswer answer{false, {}};
  answer.json = json_text(Json(message));
  out.write_line(answer_line(id, answer));
}

void serve_line(platform::Shell& shell, LineWriter& out, PendingCalls& pending, InputLine input) {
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
          [&out, &pending, id = std::move(request.id)](platform::InvokeAnswer answer) {
            out.write_line(answer_line(id, answer));
            pending.done();
          }),
  };
  if (!invoke_handler(shell, call)) call.responder.reject(platform::command_not_found(call.name));
}

}  // namespace

int run_host(std::vector<std::string> args) {
  // A reader that goes away must not kill the host in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);
  if (Status init = http::global_init(); !init.ok()) diag("http", init.error().message());

  // The configuration tables of the desktop shell; the headless shell has none to build.
  Result<bool> configured = run_config_thread([] {});
  if (!configured.ok()) {
    diag_line(configured.error().message());
    return 101;
  }
  if (!*configured) {
    diag_line("the generated configuration context failed during its creation");
    return 101;
  }

  LineWriter out(STDOUT_FILENO);
  PendingCalls pending;
  SetupOptions options;
  options.env = store::DataRootEnv::from_process(std::string(), std::nullopt);
  options.services = app_services();
  int exit_code = 0;
  {
    runtime::Runtime runtime;
    platform::HeadlessShell shell(platform::HeadlessOptions{
        .resource_dir = resource_dir(),
        .on_event = [&out](
                        std::string_view name,
                        const OrderedJson& payload) { out.write_line(event_line(name, payload)); },
        .runtime = &runtime,
        .dialog_script = {},
    });

    std::unique_ptr<platform::SingleInstance> instance;
    if (std::optional<platform::InstancePlace> place =
            instance_place_for(options.env, runtime_dir())) {
      auto acquired = platform::SingleInstance::acquire(
          *place, [&shell](platform::Handover handover) { focus_main_window(shell, handover); });
      if (!acquired.ok()) {
        diag("single instance", acquired.error().message());
      } else if (!(*acquired)->primary()) {
        // Another instance runs for this profile: it takes over, found or not.
        (void)platform::hand_over(*place, platform::Handover{std::move(args), working_directory()});
        return 0;
      } else {
        instance = std::move(acquired).value();
      }
    }

    BackgroundThreads threads;
    if (Status setup = setup_app(shell, options, threads); !setup.ok()) {
      diag_line("Failed to setup app: " + setup.error().message());
      exit_code = 1;
    } else {
      LineReader lines(STDIN_FILENO);
      while (std::optional<InputLine> line = lines.next()) {
        serve_line(shell, out, pending, std::move(*line));
      }
      pending.wait_for_none();
    }
    runtime.shutdown();
    threads.join_all();
    instance.reset();
  }
  return exit_code;
}

}  // namespace tess::app
