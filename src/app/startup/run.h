// The pieces of the process entry that do not depend on which shell runs the program: the
// single-instance callback and its place, the window-event reaction, and the thread with
// an 8 MiB stack on which the shell's configuration tables are built.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "store/data_root.h"

namespace tess::app {

inline constexpr size_t kConfigThreadStack = 8 * 1024 * 1024;

// The single-instance callback: the arguments and folder of the second launch are ignored;
// the main window is restored, shown and focused, each step tried even when one before it
// failed. False when there was no window to show (it is gone: the process is ending).
bool focus_main_window(platform::Shell& shell, const platform::Handover& handover);

enum class WindowEventKind { kFocusChanged, kOther };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kOther;
  bool focused = false;  // for kFocusChanged
};

// On focus gained only, starts one refresh task (one tick of the refresh loop) on the
// shell's runtime and does not wait for it.
void window_event_handler(platform::Shell& shell, const WindowEvent& event,
                          const std::function<void(platform::Shell&)>& refresh_identity);

// Where the lock and socket of the profile in `env` live: named after the normal data root
// (the profile folder joined with "Tessaloom"), in `runtime_dir` (XDG_RUNTIME_DIR) when
// that is a folder. Nothing without a profile folder.
std::optional<platform::InstancePlace> instance_place_for(
    const store::DataRootEnv& env, const std::optional<std::filesystem::path>& runtime_dir);

// Runs `build` on a new thread with a stack of kConfigThreadStack bytes and waits for it.
// false when `build` failed (threw). Error: "unable to create thread with 8MiB stack: {}".
Result<bool> run_config_thread(const std::function<void()>& build);

}  // namespace tess::app
