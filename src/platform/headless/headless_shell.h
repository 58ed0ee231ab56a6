// The shell without a window: events go to a sink, resources come from a folder, window
// operations are logged no-ops and dialogs answer from a script or are refused. Used by
// tessaloom-host and by tests (see platform/testing/fake_shell.h).
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/shell.h"

namespace tess::platform {

// One prepared answer for the next dialog: a choice for a message dialog, paths for a file
// dialog (empty: cancelled).
using DialogAnswer = std::variant<bool, std::vector<std::filesystem::path>>;

struct HeadlessOptions {
  // The installed resource folder; resolve_resource_dir fails while it is empty.
  std::filesystem::path resource_dir;
  // Receives every emitted event with its payload as compact JSON text, possibly from several
  // threads at once. Null drops them.
  std::function<void(std::string_view name, std::string_view payload_json)> on_event;
  // The runtime the shell hands out; required, and it must outlive the shell.
  runtime::Runtime* runtime = nullptr;
  // Answers for the dialogs, in the order they are asked.
  std::deque<DialogAnswer> dialog_script;
};

class HeadlessShell : public Shell {
 public:
  explicit HeadlessShell(HeadlessOptions options);

  Result<std::filesystem::path> resolve_resource_dir(std::string_view relative) override;
  Status show_main_window() override;
  Status focus_main_window() override;
  Status unminimize_main_window() override;
  Status set_main_window_icon(const IconSource& png) override;
  Result<bool> message_dialog(const MessageDialog& dialog) override;
  Result<std::vector<std::filesystem::path>> file_dialog(const FileDialog& dialog) override;
  // Fails with "restart_unavailable" unless a handler takes the request (tessaloom-host
  // restarts once the calls under way are answered).
  Status restart(const std::filesystem::path& executable) override;
  void set_restart_handler(std::function<Status(const std::filesystem::path&)> handler) {
    restart_handler_ = std::move(handler);
  }
  runtime::Runtime& runtime() override { return *options_.runtime; }

 protected:
  // Hands the event to HeadlessOptions::on_event.
  Status send_event(std::string_view name, std::string payload_json) override;
  // Called for each window operation with its name ("show", "focus", "unminimize", "icon").
  // `asked`: the operation answers a request (a second launch asking for the window, say),
  // which a line on standard error explains; the icon every start sets is not one.
  virtual void on_window_op(std::string_view op, bool asked);

 private:
  Result<DialogAnswer> next_dialog_answer(std::string_view title);

  HeadlessOptions options_;
  std::function<Status(const std::filesystem::path&)> restart_handler_;
  std::mutex dialog_mu_;
};

// The error of a dialog that has no scripted answer.
inline constexpr std::string_view kDialogUnavailable = "dialog_unavailable";

}  // namespace tess::platform
