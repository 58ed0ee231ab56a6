#include "app/host/host_run.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// At end of input the calls still running get this long to answer. A call that waits on
// a peer that never answers is not waited for beyond it: the host answers it with an error
// and ends.
constexpr std::chrono::seconds kInFlightGrace{2};
// Then the runtime's background work is stopped and joined, for at most this long.
constexpr std::chrono::seconds kShutdownGrace{5};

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
  // Writes the answer of a listed call and takes it off the list.
  void answer(LineWriter& out, uint64_t call, const platform::InvokeAnswer& answer) {
    {
      std::lock_guard lock(mu_);
      const auto it = calls_.find(call);
      if (it == calls_.end()) return;
      out.write_line(answer_line(it->second, answer));
      calls_.erase(it);
    }
    cv_.notify_all();
  }
  // True when every call was answered within `limit`.
  bool wait_for_none(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return calls_.empty(); });
  }
  // Answers every call still listed with `error`; their own answers are dropped.
  size_t abandon_all(LineWriter& out, std::string_view error) {
    std::lock_guard lock(mu_);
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
  uint64_t next_ = 0;
};

// Runs `finish` on a thread of its own and waits for it at most `limit`; false when it
// had not returned by then (the thread is left running).
bool finish_within(std::chrono::milliseconds limit, std::function<void()> finish) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([finish = std::move(finish), done] {
    finish();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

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
  const uint64_t id = pending.add(std::move(request.id));
  platform::Invoke call{
      .name = std::move(request.cmd),
      .payload = std::move(request.payload),
      .responder = platform::InvokeResponder(
          [&out, &pending, id](platform::InvokeAnswer answer) { pending.answer(out, id, answer); }),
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
      std::string line;
      while (std::getline(std::cin, line)) serve_line(shell, out, pending, std::move(line));
      if (!pending.wait_for_none(kInFlightGrace)) {
        const size_t left = pending.abandon_all(out, kAbandonedCall);
        diag("host", "end of input: " + std::to_string(left) + " calls still running were ended");
      }
    }
    // Tasks that wait on a peer end at their own deadline; the host does not wait that long.
    // What is still running after the grace is ended with the process, as a kill would.
    const bool joined = finish_within(kShutdownGrace, [&] {
      runtime.shutdown();
      threads.join_all();
    });
    if (!joined) {
      diag("host", "background work did not stop in time; exiting without it");
      std::_Exit(exit_code);
    }
    instance.reset();
  }
  return exit_code;
}

}  // namespace tess::app
