// The inside of GtkShell, shared by the .cc files of the GTK shell only (it includes the
// GTK and WebKit headers, which stay out of gtk_shell.h). Everything here is touched on
// the main thread, except `queue` and `commands`, which any thread may post to.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/asset_request.h"
#include "platform/gtk/command_thread.h"
#include "platform/gtk/g_handle.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_queue.h"

namespace tess::platform::gtk {

// A value handed from the main thread to one waiting thread, exactly once.
template <typename T>
struct Pending {
  std::promise<T> promise;
  std::atomic<bool> settled{false};
  void settle(T value) {
    if (!settled.exchange(true)) promise.set_value(std::move(value));
  }
};

inline constexpr std::string_view kWindowGone = "the main window is closed";

struct GtkShell::Impl {
  GtkShell* shell = nullptr;
  GtkShellOptions options;
  config::ServeOptions serve;
  std::shared_ptr<MainQueue> queue;

  GtkWidget* window = nullptr;  // the toplevel "main"; null once destroyed
  WebKitWebView* view = nullptr;
  GObjectRef<WebKitWebContext> web_context;
  GObjectRef<WebKitUserContentManager> content;
  bool in_loop = false;

  // The events the page listens for; reset whenever the page (re)loads.
  std::set<std::string, std::less<>> listened;
  // Settle the waits of other threads on dialogs still open when the loop ends.
  std::vector<std::function<void()>> abandon_on_close;
  // The local files of the drag offer over the page, handed to the page on the drop.
  std::vector<std::filesystem::path> dropped;
  // The frame's resize edges (window_frame.cc), hidden while maximized or full screen.
  std::vector<GtkWidget*> grips;
  bool maximized = false;
  bool fullscreen = false;
  // The close under way: the window is hidden and is destroyed (which ends the loop) once
  // the command thread reaches the close, after every call the page sent before it. 0 when
  // none is; a close that was taken back (the window shown again) no longer matches.
  uint64_t close_ticket = 0;
  uint64_t last_close_ticket = 0;

  // Hides the main window at once and destroys it after the calls queued before this.
  void close_after_queued_calls();
  // The window is shown again: a close under way is taken back.
  void keep_open() { close_ticket = 0; }

  // The call posted by the page as text; `reply` is referenced for as long as needed.
  void on_page_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // One of the shell's own operations, already permitted.
  void run_operation(Invoke call);
  void deliver_event(std::string_view name, const std::string& payload_json);
  // Sends `answer` to the page through `reply`, its value made in `js`, the context of the
  // message (main thread).
  void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, const InvokeAnswer& answer);

  // Runs the program's commands off the main thread; stopped (joined) when the main loop
  // ends. Last, so that it is gone before anything its jobs use.
  std::unique_ptr<CommandThread> commands;
};

// Native dialogs over the main window; `done` runs on the main thread once the user
// answered (an empty list or false when cancelled).
void show_file_dialog(GtkWindow* parent, const FileDialog& dialog,
                      std::function<void(std::vector<std::filesystem::path>)> done);
// show_file_dialog over the main window, or under automation the scripted answer.
void open_file_dialog(GtkShell::Impl& impl, const FileDialog& dialog,
                      std::function<void(std::vector<std::filesystem::path>)> done);
void show_message_dialog(GtkWindow* parent, const MessageDialog& dialog,
                         std::function<void(bool)> done);

// Under automation (--automation): lets a WebDriver session drive the main web view.
void enable_automation(GtkShell::Impl& impl);
// Under automation: the next scripted answer of the file named by TESSALOOM_DIALOG_ANSWERS
// (the line is consumed); nothing when no such file or answer is there, and the real
// dialog opens.
std::optional<std::vector<std::filesystem::path>> scripted_dialog_answer();

// The frameless window's frame: resize edges and corners, a one-pixel edge, and its state
// for the page (kWindowStateEvent). Puts `content` into the window.
void build_window_frame(GtkShell::Impl& impl, GtkWidget* content);

// Files dropped onto the page become one kFileDropEvent for the page.
void connect_file_drop(GtkShell::Impl& impl);

// Serves the embedded interface under config::kPageScheme from `context`'s assets.
void register_asset_scheme(WebKitWebContext* web_context, const config::AppContext& context,
                           const config::ServeOptions& serve);

}  // namespace tess::platform::gtk
