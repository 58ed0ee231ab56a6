/*
 * Carries out shell requests in a process that has no window. Events pass straight to the
 * configured callback, resource paths are joined to one folder after checks on their text, and
 * restarts go to a handler when one is set. The window operations report their name through a
 * virtual hook and succeed. Both dialog kinds draw from one shared queue, so the order in which
 * dialogs are asked decides which answer each gets.
 */
#include "platform/headless/headless_shell.h"

#include <cassert>
#include <string>

#include "base/diag.h"

namespace tess::platform {

HeadlessShell::HeadlessShell(HeadlessOptions options) : options_(std::move(options)) {
  assert(options_.runtime != nullptr);
}

Status HeadlessShell::send_event(std::string_view name, std::string payload_json) {
  // The sink receives views: payload_json belongs to this call, so a sink that keeps the text must
  // copy it.
  if (options_.on_event) options_.on_event(name, payload_json);
  return ok_status();
}

Result<std::filesystem::path> HeadlessShell::resolve_resource_dir(std::string_view relative) {
  if (options_.resource_dir.empty()) return Error::text("no resource folder is known");
  const std::filesystem::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name()) {
    return Error::text("resource path must be relative: " + std::string(relative));
  }
  // Components are compared whole, so "ocr/../../etc" is refused while a name such as "a..b"
  // passes. This must precede lexically_normal, which would fold ".." away.
  for (const auto& part : rel) {
    if (part == "..")
      return Error::text("resource path leaves the resource folder: " + std::string(relative));
  }
  return (options_.resource_dir / rel).lexically_normal();
}

void HeadlessShell::on_window_op(std::string_view op, bool asked) {
  if (!asked) return;
  diag("headless shell", std::string(op) + " of the main window ignored: there is no window");
}

Status HeadlessShell::show_main_window() {
  on_window_op("show", true);
  return ok_status();
}

Status HeadlessShell::focus_main_window() {
  on_window_op("focus", true);
  return ok_status();
}

Status HeadlessShell::unminimize_main_window() {
  on_window_op("unminimize", true);
  return ok_status();
}

Status HeadlessShell::set_main_window_icon(const IconSource& /*png*/) {
  on_window_op("icon", false);
  return ok_status();
}

Status HeadlessShell::restart(const std::filesystem::path& executable) {
  if (!restart_handler_) {
    return Error::coded("restart_unavailable", "this shell does not restart the application");
  }
  return restart_handler_(executable);
}

Result<DialogAnswer> HeadlessShell::next_dialog_answer(std::string_view title) {
  // The lock covers the empty test and the pop together, so two threads cannot take the same
  // answer.
  std::lock_guard lock(dialog_mu_);
  if (options_.dialog_script.empty()) {
    return Error::coded(kDialogUnavailable,
                        "no dialog can be shown without a window (" + std::string(title) + ")");
  }
  DialogAnswer answer = std::move(options_.dialog_script.front());
  options_.dialog_script.pop_front();
  return answer;
}

Result<bool> HeadlessShell::message_dialog(const MessageDialog& dialog) {
  TESS_ASSIGN_OR_RETURN(DialogAnswer answer, next_dialog_answer(dialog.title));
  // The answer has already left the queue, so one of the wrong kind is used up by the failed call.
  if (const bool* choice = std::get_if<bool>(&answer)) return *choice;
  return Error::coded(kDialogUnavailable, "the scripted answer is not for a message dialog");
}

Result<std::vector<std::filesystem::path>> HeadlessShell::file_dialog(const FileDialog& dialog) {
  TESS_ASSIGN_OR_RETURN(DialogAnswer answer, next_dialog_answer(dialog.title));
  if (auto* paths = std::get_if<std::vector<std::filesystem::path>>(&answer)) {
    return std::move(*paths);
  }
  return Error::coded(kDialogUnavailable, "the scripted answer is not for a file dialog");
}

}  // namespace tess::platform
