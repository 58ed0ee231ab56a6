#include "platform/headless/headless_shell.h"

#include <cassert>
#include <string>

#include "base/diag.h"
#include "base/json.h"
#include "base/json_writer.h"

namespace tess::platform {
namespace {

// Event names are an area, a colon and an event ("index:progress"); the interface's event
// channel accepts letters, digits and "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

HeadlessShell::HeadlessShell(HeadlessOptions options) : options_(std::move(options)) {
  assert(options_.runtime != nullptr);
}

Status HeadlessShell::emit_event(std::string_view name, const OrderedJson& payload) {
  return emit_event_json(name, json_text(payload));
}

Status HeadlessShell::emit_event_json(std::string_view name, std::string payload_json) {
  if (!valid_event_name(name)) {
    return Error::coded("invalid_event_name",
                        "event names may hold only letters, digits, '-', '/', ':' and '_'");
  }
  if (options_.on_event) options_.on_event(name, payload_json);
  return ok_status();
}

Result<std::filesystem::path> HeadlessShell::resolve_resource_dir(std::string_view relative) {
  if (options_.resource_dir.empty()) return Error::text("no resource folder is known");
  const std::filesystem::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name()) {
    return Error::text("resource path must be relative: " + std::string(relative));
  }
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
