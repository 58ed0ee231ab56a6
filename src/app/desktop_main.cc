// tessaloom: the desktop application. The process entry runs the start-up of the desktop
// shell: the configuration tables on a thread with an 8 MiB stack, the single-instance
// check (a second launch hands over and exits), the GTK window "main" built from the
// tables, the setup sequence once the window exists, then the main loop until the window
// closes. Environment: TESSALOOM_LOG_CALLS=1 writes one line per answered call of the page.
// --automation hands the window to a WebDriver session (the end-to-end tests).

#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatcher.h"
#include "app/startup/run.h"
#include "app/startup/setup_app.h"
#include "base/diag.h"
#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "config/shell_config.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/os/autostart.h"
#include "platform/single_instance.h"
#include "runtime/runtime.h"
#include "store/commands/app_info.h"
#include "wrap/http/http.h"

namespace tess::app {
namespace {

static_assert(config::kVersion == store::kAppVersion,
              "the shell and app_info report the same version");

// The shell, once it exists, for the hand-over of a second launch, which arrives on the
// single-instance listener's thread.
class ShellSlot {
 public:
  void set(platform::gtk::GtkShell* shell) {
    std::lock_guard lock(mu_);
    shell_ = shell;
  }
  void focus(const platform::Handover& handover) {
    std::lock_guard lock(mu_);
    if (shell_ == nullptr) return;
    platform::gtk::GtkShell* shell = shell_;
    shell_->post([shell, handover] { focus_main_window(*shell, handover); });
  }

 private:
  std::mutex mu_;
  platform::gtk::GtkShell* shell_ = nullptr;
};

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

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

int run_desktop(std::vector<std::string> args) {
  ::signal(SIGPIPE, SIG_IGN);
  const bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  if (Status init = http::global_init(); !init.ok()) diag("http", init.error().message());

  std::optional<config::AppContext> context;
  Result<bool> configured = run_config_thread([&context] {
    context.emplace(config::build_generated_context(config::embedded_asset_provider()));
  });
  if (!configured.ok()) {
    diag_line(configured.error().message());
    return 101;
  }
  if (!*configured || !context) {
    diag_line("the generated configuration context failed during its creation");
    return 101;
  }

  SetupOptions options;
  const std::string identifier = context->config.product.identifier;
  options.env =
      store::DataRootEnv::from_process(identifier, platform::gtk::shell_app_data_dir(identifier));

  ShellSlot slot;
  std::unique_ptr<platform::SingleInstance> instance;
  if (std::optional<platform::InstancePlace> place =
          instance_place_for(options.env, runtime_dir())) {
    auto acquired = platform::SingleInstance::acquire(
        *place, [&slot](platform::Handover handover) { slot.focus(handover); });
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

  if (!gtk_init_check(nullptr, nullptr)) {
    diag_line("building the application failed: cannot open the display");
    return 1;
  }

  int exit_code = 0;
  {
    runtime::Runtime runtime;
    platform::Shell* shell_ref = nullptr;
    auto created = platform::gtk::GtkShell::create(platform::gtk::GtkShellOptions{
        .context = &*context,
        .runtime = &runtime,
        .resource_dir = resource_dir(),
        .on_command = [](platform::Shell& shell,
                         platform::Invoke& call) { return invoke_handler(shell, call); },
        .on_focus =
            [&shell_ref, &options](bool focused) {
              if (shell_ref == nullptr) return;
              window_event_handler(*shell_ref, WindowEvent{WindowEventKind::kFocusChanged, focused},
                                   options.services.refresh_identity);
            },
        .log_calls = env_flag("TESSALOOM_LOG_CALLS"),
        .automation = automation,
    });
    if (!created.ok()) {
      diag_line("building the application failed: " + created.error().message());
      return 1;
    }
    std::unique_ptr<platform::gtk::GtkShell> shell = std::move(created).value();
    shell_ref = shell.get();
    slot.set(shell.get());

    BackgroundThreads threads;
    if (Status setup = setup_app(*shell, options, threads); !setup.ok()) {
      diag_line("Failed to setup app: " + setup.error().message());
      exit_code = 1;
    } else {
      shell->run();
    }
    slot.set(nullptr);
    runtime.shutdown();
    threads.join_all();
    instance.reset();
  }
  return exit_code;
}

}  // namespace
}  // namespace tess::app

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return tess::app::run_desktop(std::move(args));
}
