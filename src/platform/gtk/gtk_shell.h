// The desktop shell on Linux: one GTK 3 window labelled "main" with a WebKitGTK web view
// that shows the embedded interface under the "tessaloom" scheme. The page calls the
// program's commands and the shell's own operations through a script-message channel;
// every call is checked against the shell permission table, answered exactly once, and
// events reach the page through the same view. Widgets are touched on the main thread
// only; every Shell operation may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/app_context.h"
#include "platform/invoke.h"
#include "platform/shell.h"

namespace tess::platform::gtk {

// Handles a call of one of the program's commands; false when no command has that name
// (the shell then rejects it with "Command {} not found").
using CommandHandler = std::function<bool(Shell& shell, Invoke& call)>;

struct GtkShellOptions {
  // Outlives the shell; read-only.
  const config::AppContext* context = nullptr;
  // The runtime the shell hands out; it must outlive the shell.
  runtime::Runtime* runtime = nullptr;
  // The installed resource folder.
  std::filesystem::path resource_dir;
  CommandHandler on_command;
  // Called on the main thread when the main window gains (true) or loses the focus.
  std::function<void(bool focused)> on_focus;
  // Writes "shell: answered <name> ok|err" after each answered call (names only, never
  // arguments or results), for diagnosing the channel.
  bool log_calls = false;
  // Started with --automation: a WebDriver session may drive the window, and native
  // dialogs take scripted answers (see automation.cc). Never on for a user's run.
  bool automation = false;
};

class GtkShell : public Shell {
 public:
  // Call on the main thread after gtk_init succeeded. Creates the window from the
  // context's configuration and starts loading the page; the page's calls are handled
  // once run() enters the main loop. Error: the configuration has no window "main".
  static Result<std::unique_ptr<GtkShell>> create(GtkShellOptions options);
  ~GtkShell() override;

  // Main thread: runs the main loop until the main window is closed or `request_quit` is
  // called, then stops taking work: what other threads post from then on is refused. A
  // close hides the window at once and ends the loop once every call the page sent before
  // it has run to its end; showing the window again meanwhile takes the close back.
  void run();
  // Any thread: closes the main window as the page's Close does, which ends run().
  void request_quit();
  // Any thread: runs `job` on the main thread while the loop runs; false once it ended.
  bool post(std::function<void()> job);

  Result<std::filesystem::path> resolve_resource_dir(std::string_view relative) override;
  Status show_main_window() override;
  Status focus_main_window() override;
  Status unminimize_main_window() override;
  Status set_main_window_icon(const IconSource& png) override;
  Result<bool> message_dialog(const MessageDialog& dialog) override;
  Result<std::vector<std::filesystem::path>> file_dialog(const FileDialog& dialog) override;
  runtime::Runtime& runtime() override { return *runtime_; }

  struct Impl;

 protected:
  // Queues the event for the page, which receives it on the main thread.
  Status send_event(std::string_view name, std::string payload_json) override;

 private:
  explicit GtkShell(GtkShellOptions options);

  runtime::Runtime* runtime_;
  std::unique_ptr<Impl> impl_;
};

// The shell's application-data folder of the application `identifier`: the user's data
// folder (XDG_DATA_HOME, else ~/.local/share) joined with it. Nothing when no data folder
// is known.
std::optional<std::filesystem::path> shell_app_data_dir(std::string_view identifier);

}  // namespace tess::platform::gtk
