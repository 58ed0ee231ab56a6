// tessaloom: the desktop application. The process entry (entry/process_entry.h) runs the
// start-up; this file adds the desktop's own parts: the configuration tables built on the
// configuration thread, the GTK window "main" made from them, and GTK's main loop until the
// window closes. Environment: TESSALOOM_LOG_CALLS=1 writes one line per answered call of the
// page. --automation hands the window to a WebDriver session (the end-to-end tests).

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatcher.h"
#include "app/entry/process_entry.h"
#include "config/app_context.h"
#include "config/embedded_assets.h"
#include "config/shell_config.h"
#include "platform/gtk/gtk_shell.h"

namespace tess::app {
namespace {

// Names the display that was asked for, so a person (or a test log) sees which one refused.
Error display_refused() {
  std::string asked;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    asked += (asked.empty() ? " (" : ", ") + std::string(name) + "=" + value;
  }
  if (asked.empty()) {
    return Error::text("cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  return Error::text("cannot open the display" + asked + ")");
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

int run_desktop(std::vector<std::string> args) {
  const bool automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  std::optional<config::AppContext> context;
  return run_process(
      std::move(args),
      EntryHooks{
          .build_configuration =
              [&context] {
                context.emplace(config::build_generated_context(config::embedded_asset_provider()));
              },
          .data_root_env =
              [&context] {
                const std::string& identifier = context->config.product.identifier;
                return store::DataRootEnv::from_process(
                    identifier, platform::gtk::shell_app_data_dir(identifier));
              },
          .make_shell = [&context, automation](
                            const ShellWiring& wiring) -> Result<std::unique_ptr<platform::Shell>> {
            if (!gtk_init_check(nullptr, nullptr)) return display_refused();
            TESS_ASSIGN_OR_RETURN(std::unique_ptr<platform::gtk::GtkShell> shell,
                                  platform::gtk::GtkShell::create(platform::gtk::GtkShellOptions{
                                      .context = &*context,
                                      .runtime = wiring.runtime,
                                      .resource_dir = wiring.resource_dir,
                                      .on_command =
                                          [](platform::Shell& shell, platform::Invoke& call) {
                                            return invoke_handler(shell, call);
                                          },
                                      .on_focus = wiring.on_focus,
                                      .log_calls = env_flag("TESSALOOM_LOG_CALLS"),
                                      .automation = automation,
                                  }));
            return std::unique_ptr<platform::Shell>(std::move(shell));
          },
          .run_loop =
              // The window's close needs no call of `ending`: a launch while the window is
              // hidden for its last calls shows it again, and one after it is gone cannot
              // show it and is told that this instance is finishing.
          [](platform::Shell& shell, StartupWorkStart& start_work,
             const std::function<void()>& /*ending*/) {
            start_work();
            static_cast<platform::gtk::GtkShell&>(shell).run();
          },
      });
}

}  // namespace
}  // namespace tess::app

int main(int argc, char** argv) {
  return tess::app::run_desktop(tess::app::command_line(argc, argv));
}
