#include "app/entry/process_entry.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "app/app_services.h"
#include "app/startup/run.h"
#include "app/startup/setup_app.h"
#include "base/diag.h"
#include "platform/os/autostart.h"
#include "platform/single_instance.h"
#include "platform/updater/installation.h"
#include "runtime/thread.h"
#include "runtime/thread_budget.h"
#include "store/app_state.h"

namespace tess::app {
namespace {

// How long the runtime's background work may take to stop and join at the end.
constexpr std::chrono::seconds kShutdownGrace{5};

// How long the hand-over of a second launch waits for the window to be shown before it
// answers: the launch waits a few seconds for the answer.
constexpr std::chrono::seconds kFocusWait{2};
// How long a launch waits for a running instance that does not take it (one that is ending,
// or does not answer) to end: longer than that instance's own end may take (kShutdownGrace
// and the last calls of its window).
constexpr std::chrono::seconds kProfileWait{30};

// The shell while it exists, for the hand-over of a second launch, which arrives on the
// single-instance listener's thread. The focus runs as a task: the window operations wait
// for the shell's main loop, which must never wait for this lock. Before the shell exists
// the window shows once it is made; once the loop has ended the process is finishing.
class ShellSlot {
 public:
  void set(platform::Shell* shell) {
    std::lock_guard lock(mu_);
    shell_ = shell;
  }
  void finishing() {
    std::lock_guard lock(mu_);
    shell_ = nullptr;
    finishing_ = true;
  }
  platform::HandoverReply focus(platform::Handover handover) {
    std::optional<runtime::TaskHandle<bool>> shown;
    {
      std::lock_guard lock(mu_);
      if (finishing_) return platform::HandoverReply::kFinishing;
      if (shell_ == nullptr) return platform::HandoverReply::kTaken;
      platform::Shell* shell = shell_;
      shown = shell->runtime().spawn(
          [shell, handover = std::move(handover)] { return focus_main_window(*shell, handover); });
    }
    // A window that is still there (hidden while its last calls run, say) is shown again;
    // one that is gone leaves the process to its end. No answer in time: the loop is busy,
    // and shows the window when it gets to it.
    if (!shown->wait_for(kFocusWait)) {
      // The loop may have ended meanwhile, with the focus never to run.
      std::lock_guard lock(mu_);
      return finishing_ ? platform::HandoverReply::kFinishing : platform::HandoverReply::kTaken;
    }
    Result<bool> outcome = shown->join();
    return outcome.ok() && !*outcome ? platform::HandoverReply::kFinishing
                                     : platform::HandoverReply::kTaken;
  }

 private:
  std::mutex mu_;
  platform::Shell* shell_ = nullptr;
  bool finishing_ = false;
};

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

// Runs `finish` on a thread of its own and waits for it at most `limit`; false when it had
// not returned by then (the thread is left running). Where no thread can be started, the
// work runs here, unbounded, rather than the process ending without it: what it waits for
// ends at its own deadlines.
bool finish_within(std::chrono::milliseconds limit, std::function<void()> finish) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  auto shared_finish = std::make_shared<std::function<void()>>(std::move(finish));
  Result<runtime::Thread> thread = runtime::Thread::start(
      [shared_finish, done] {
        (*shared_finish)();
        done->set_value();
      },
      runtime::Runtime::kSmallStackBytes);
  if (!thread.ok()) {
    diag("shutdown", thread.error().message() + "; stopping the background work on this thread");
    (*shared_finish)();
    return true;
  }
  thread->detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace

std::vector<std::string> command_line(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

int run_process(std::vector<std::string> args, EntryHooks hooks) {
  // A reader that goes away must not kill the process in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);

  if (hooks.build_configuration) {
    Result<bool> configured = run_config_thread(hooks.build_configuration);
    if (!configured.ok()) {
      diag_line(configured.error().message());
      return 101;
    }
    if (!*configured) {
      diag_line("the generated configuration context failed during its creation");
      return 101;
    }
  }

  SetupOptions options;
  options.env = hooks.data_root_env();
  options.services = app_services();

  ShellSlot slot;
  std::unique_ptr<platform::SingleInstance> instance;
  if (std::optional<platform::InstancePlace> place =
          instance_place_for(options.env, runtime_dir())) {
    const platform::HandoverCallback on_handover = [&slot](platform::Handover handover) {
      return slot.focus(std::move(handover));
    };
    Result<platform::Claim> claim = platform::claim_instance(
        *place, on_handover, platform::Handover{args, working_directory()}, kProfileWait);
    if (!claim.ok()) {
      diag("single instance", claim.error().message());
    } else if (claim->outcome == platform::ClaimOutcome::kHandedOver) {
      return 0;
    } else if (claim->outcome == platform::ClaimOutcome::kElsewhere) {
      diag("single instance",
           "Tessaloom already runs on this data folder in another session; this launch ends");
      return 0;
    } else if (claim->outcome == platform::ClaimOutcome::kStillHeld) {
      diag("single instance",
           "another run of Tessaloom still holds this profile and did not take this launch; "
           "start again once it has ended");
      return 1;
    } else {
      instance = std::move(claim->instance);
    }
  }
  // This version has started: the installation it replaced is no longer needed.
  if (Result<std::filesystem::path> exe = platform::current_executable(); exe.ok()) {
    platform::updater::finish_update(*exe);
  }

  int exit_code = 0;
  {
    runtime::Runtime runtime(runtime::options_within_limits());
    platform::Shell* shell_ref = nullptr;
    std::mutex shell_ref_mu;
    ShellWiring wiring{
        .runtime = &runtime,
        .resource_dir = resource_dir(),
        .on_focus =
            [&](bool focused) {
              std::lock_guard lock(shell_ref_mu);
              if (shell_ref == nullptr) return;
              window_event_handler(*shell_ref, WindowEvent{WindowEventKind::kFocusChanged, focused},
                                   options.services.refresh_identity);
            },
    };
    Result<std::unique_ptr<platform::Shell>> made = hooks.make_shell(wiring);
    if (!made.ok()) {
      diag_line("building the application failed: " + made.error().message());
      return 1;
    }
    std::unique_ptr<platform::Shell> shell = std::move(made).value();
    {
      std::lock_guard lock(shell_ref_mu);
      shell_ref = shell.get();
    }
    slot.set(shell.get());

    BackgroundThreads threads;
    if (Result<StartupWork> work = prepare_app(*shell, options); !work.ok()) {
      diag_line("Failed to setup app: " + work.error().message());
      exit_code = 1;
    } else {
      StartupWorkStart start_work([&] { start_startup_work(*shell, options, *work, threads); });
      hooks.run_loop(*shell, start_work, [&slot] { slot.finishing(); });
    }
    slot.finishing();
    {
      std::lock_guard lock(shell_ref_mu);
      shell_ref = nullptr;
    }
    // Tasks that wait on a peer end at their own deadline; the process does not wait that
    // long. What is still running after the grace ends with the process, as a kill would.
    const bool joined = finish_within(kShutdownGrace, [&] {
      threads.stop_all();
      runtime.shutdown();
      threads.join_all();
    });
    if (!joined) {
      diag("shutdown", "background work did not stop in time; exiting without it");
      std::_Exit(exit_code);
    }
    // The last chance for document outcomes the disk refused during a run: what still does
    // not fit is failed as interrupted at the next start.
    if (std::shared_ptr<store::AppState> state = shell->state<store::AppState>()) {
      auto db = state->db.lock();
      if (!db.poisoned()) state->unwritten_outcomes.write_held(*db);
    }
  }
  // Given up only once the shell and its state are gone: a launch waiting for this end starts
  // when the database is closed, not while its last checkpoint still holds it.
  instance.reset();
  return exit_code;
}

}  // namespace tess::app
