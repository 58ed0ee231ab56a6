// The platform seam: what the desktop shell provides to the backend. Areas take a `Shell&`
// (the application handle) to emit events to the interface, find installed resources,
// reach the main window, ask with dialogs, start tasks on the shell's runtime and find the
// managed application state. The headless shell (headless/) serves tests and
// tessaloom-host; a desktop shell implements the same interface.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "runtime/runtime.h"

namespace tess::platform {

enum class MessageLevel { kInfo, kWarning, kError };
enum class MessageButtons { kOk, kOkCancel, kYesNo };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageLevel level = MessageLevel::kInfo;
  MessageButtons buttons = MessageButtons::kOk;
};

struct FileFilter {
  std::string name;                     // "Backup"
  std::vector<std::string> extensions;  // without the dot: {"json"}
};

enum class FileDialogKind { kOpenFile, kOpenFiles, kPickFolder, kSaveFile };

struct FileDialog {
  FileDialogKind kind = FileDialogKind::kOpenFile;
  std::string title;
  std::optional<std::filesystem::path> start_dir;
  std::string default_name;  // save dialogs
  std::vector<FileFilter> filters;
};

// Event names are an area, a colon and an event ("index:progress"): letters, digits and "-",
// "/", ":" and "_", not empty, which is what the interface's event channel accepts.
bool valid_event_name(std::string_view name);

class Shell {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Sends the event to every window of the interface. Callers usually drop the error. The
  // payload keeps its key order, so a record reaches the page as its writer orders it (a
  // `Json` object converts with its keys in ascending order).
  // Fails for a name valid_event_name refuses.
  Status emit_event(std::string_view name, const OrderedJson& payload);
  // The same with the payload written already as compact JSON text (one value, as
  // JsonWriter writes it), for an event sent at every step of a run: no document is built
  // for it, and the shell sends the text as it is.
  Status emit_event_json(std::string_view name, std::string payload_json);

  // The absolute path of `relative` inside the installed resource folder. Fails for an
  // absolute path or one that climbs out with "..".
  virtual Result<std::filesystem::path> resolve_resource_dir(std::string_view relative) = 0;

  // The main window ("main"). Each call is independent: a failure of one does not keep
  // the caller from trying the next.
  virtual Status show_main_window() = 0;
  virtual Status focus_main_window() = 0;
  virtual Status unminimize_main_window() = 0;
  // `png` gives the icon's bytes; a shell without a window never asks for them, which
  // spares a headless start the icon's drawing (about 8 ms, a fifth of its start).
  using IconSource = std::function<std::span<const uint8_t>()>;
  virtual Status set_main_window_icon(const IconSource& png) = 0;

  // A message box; true when the user chose OK or Yes.
  virtual Result<bool> message_dialog(const MessageDialog& dialog) = 0;
  // The chosen paths; empty when the user cancelled.
  virtual Result<std::vector<std::filesystem::path>> file_dialog(const FileDialog& dialog) = 0;

  // Replaces the running application by `executable`, started with this process's
  // arguments, after an update has put it in place. A shell may deliver the answers under
  // way first; by default the new program replaces this one at once. Returns only when the
  // restart cannot happen.
  virtual Status restart(const std::filesystem::path& executable);

  // The shell's multi-threaded async runtime: command tasks, blocking workers, timers.
  virtual runtime::Runtime& runtime() = 0;

  // Registers the process-wide state of type T, found later by its type. The first state
  // of a type stays: a second one is refused (false). Thread-safe.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), std::move(state));
  }

  // The managed state of type T, or null while none has been registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

 protected:
  // Sends an event whose name is valid to every window of the interface.
  virtual Status send_event(std::string_view name, std::string payload_json) = 0;

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> state_erased(std::type_index type) const;

  mutable std::mutex states_mu_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
};

}  // namespace tess::platform
