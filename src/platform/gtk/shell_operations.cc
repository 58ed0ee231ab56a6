// The shell's own operations that the interface calls: the page's title bar (close,
// minimize, maximize toggles, dragging), the window queries, events between page and
// shell, the open and save dialogs and the application's identity. The permission table
// has been consulted before any of these runs.
#include <string>

#include "base/args.h"
#include "base/json.h"
#include "config/shell_config.h"
#include "platform/gtk/gtk_impl.h"
#include "platform/gtk/page_call.h"

namespace tess::platform::gtk {
namespace {

// A window that is not yet realized has no GdkWindow; the empty state then makes every flag test
// below come out false.
GdkWindowState window_state(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

// Moves the window with the pointer while the page's mouse button is held.
Status start_dragging(GtkWindow* window) {
  // Each lookup runs only if the one before it found something, so a missing display, seat or
  // pointer ends in the one error below and no null reaches GDK.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return Error::text("no pointer to drag the window with");
  int x = 0;
  int y = 0;
  // The position is in root coordinates, which the move drag expects. The request comes from a
  // page message and not from an input event, so the button is given as 1, the primary one, and
  // the time as GDK_CURRENT_TIME.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  return ok_status();
}

// GTK counts in logical pixels; the scale turns them into device pixels, so 800 by 600 at scale 2
// is reported as 1600 by 1200.
Json size_json(int width, int height, int scale) {
  return Json{{"width", width * scale}, {"height", height * scale}};
}

}  // namespace

// Every path answers the call once and returns, except the file dialogs, which hand the responder
// on to a callback. A new operation must keep to this, or the page's call stays open or gets a
// second answer.
void GtkShell::Impl::run_operation(Invoke call) {
  const std::string& name = call.name;
  static const Json kNoArgs = Json::object();
  // A call that carries bytes is treated as one without arguments. The empty object is static
  // because `args` only refers to it.
  const Json& args = call.has_bytes() ? kNoArgs : call.args();
  const ArgReader reader(name, args);
  // Both helpers refer to `call`, so they must not be used once its responder has been moved away
  // or this function has returned.
  const auto answer = [&call](const Json& value) { call.responder.resolve(to_compact(value)); };
  const auto fail = [&call](const Error& error) { call.responder.reject(error.message()); };

  // Application identity.
  if (name == "app:name") return answer(options.context->package.display_name);
  if (name == "app:version") return answer(options.context->config.product.version);
  if (name == "app:identifier") return answer(options.context->config.product.identifier);
  if (name == "app:shell_version") {
    // These functions report the WebKit library loaded at run time, which can differ from the one
    // compiled against.
    return answer(std::to_string(webkit_get_major_version()) + "." +
                  std::to_string(webkit_get_minor_version()) + "." +
                  std::to_string(webkit_get_micro_version()));
  }

  // Events.
  if (name == "event:listen" || name == "event:unlisten") {
    Result<std::string> event = reader.text("event");
    if (!event.ok()) return fail(event.error());
    // Checked before the set is touched, so only valid names are ever added to `listened` here.
    if (!valid_event_name(*event)) return fail(Error::coded("invalid_event_name", *event));
    if (name == "event:listen") {
      listened.insert(*event);
    } else {
      listened.erase(*event);
    }
    return answer(nullptr);
  }
  if (name == "event:emit" || name == "event:emit_to") {
    // An event for another target is answered with null, as if delivered, before its name is read;
    // a malformed name goes unreported in that case.
    if (name == "event:emit_to") {
      Result<std::string> target = reader.text("target");
      if (!target.ok()) return fail(target.error());
      // The one window is the only target there is.
      if (*target != config::kMainWindowLabel) return answer(nullptr);
    }
    Result<std::string> event = reader.text("event");
    if (!event.ok()) return fail(event.error());
    if (!valid_event_name(*event)) return fail(Error::coded("invalid_event_name", *event));
    auto payload = args.find("payload");
    // A missing payload is delivered as null. The name check above and the compact form here meet
    // what event_script asks of its caller.
    deliver_event(*event, payload == args.end() ? "null" : to_compact(*payload));
    return answer(nullptr);
  }

  // Dialogs.
  if (name == "dialog:open" || name == "dialog:save") {
    Result<FileDialog> dialog = file_dialog_from_args(name, args, name == "dialog:save");
    if (!dialog.ok()) return fail(dialog.error());
    // The callback can outlive this call, so the responder moves to shared ownership, which also
    // lets the callback be copied. From here on `answer` and `fail` must not be used.
    auto responder = std::make_shared<InvokeResponder>(std::move(call.responder));
    open_file_dialog(*this, *dialog,
                     [responder, d = *dialog](std::vector<std::filesystem::path> paths) {
                       responder->resolve(to_compact(dialog_answer(d, paths)));
                     });
    return;
  }

  // The window.
  if (name.rfind("window:", 0) == 0) {
    // Must stay ahead of the casts and queries below, which all use the window; once it is gone,
    // even a plain query is rejected.
    if (window == nullptr) return fail(Error::text(std::string(kWindowGone)));
    GtkWindow* w = GTK_WINDOW(window);
    const int scale = gtk_widget_get_scale_factor(window);
    // Drops the seven characters of "window:", so "window:close" becomes "close". The view points
    // into `call.name` and is valid only as long as the call.
    const std::string_view op = std::string_view(name).substr(7);
    if (op == "close") {
      // The calls the page sent before this one still run; the window hides meanwhile.
      close_after_queued_calls();
      return answer(nullptr);
    }
    if (op == "minimize") {
      gtk_window_iconify(w);
      return answer(nullptr);
    }
    if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      toggle_maximize(w);
      return answer(nullptr);
    }
    if (op == "start_dragging") {
      Status dragged = start_dragging(w);
      if (!dragged.ok()) return fail(dragged.error());
      return answer(nullptr);
    }
    // GTK returns its booleans as integers; the comparison makes a real bool, so the page receives
    // true or false and not 1 or 0.
    if (op == "is_maximized") return answer(gtk_window_is_maximized(w) != FALSE);
    if (op == "is_minimized") {
      return answer((window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0);
    }
    if (op == "is_fullscreen") {
      return answer((window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    }
    if (op == "is_focused") return answer(gtk_window_is_active(w) != FALSE);
    if (op == "is_decorated") return answer(gtk_window_get_decorated(w) != FALSE);
    if (op == "is_resizable") return answer(gtk_window_get_resizable(w) != FALSE);
    if (op == "is_closable") return answer(gtk_window_get_deletable(w) != FALSE);
    // A fixed answer, not a query of the window.
    if (op == "is_maximizable" || op == "is_minimizable") return answer(true);
    if (op == "is_visible") return answer(gtk_widget_get_visible(window) != FALSE);
    if (op == "is_enabled") return answer(gtk_widget_get_sensitive(window) != FALSE);
    if (op == "is_always_on_top") {
      return answer((window_state(window) & GDK_WINDOW_STATE_ABOVE) != 0);
    }
    if (op == "title") {
      const char* title = gtk_window_get_title(w);
      // GTK gives null for a window without a title, and a text must not be built from a null
      // pointer.
      return answer(title != nullptr ? title : "");
    }
    if (op == "scale_factor") return answer(scale);
    // The window has no window manager's frame around it, so inner and outer size are the same
    // numbers.
    if (op == "inner_size" || op == "outer_size") {
      int width = 0;
      int height = 0;
      gtk_window_get_size(w, &width, &height);
      return answer(size_json(width, height, scale));
    }
    if (op == "inner_position" || op == "outer_position") {
      int x = 0;
      int y = 0;
      gtk_window_get_position(w, &x, &y);
      // Scaled like the sizes, so that the page gets one unit throughout: (100, 50) at scale 2
      // becomes (200, 100).
      return answer(Json{{"x", x * scale}, {"y", y * scale}});
    }
  }
  // Granted, but this shell has no such operation: the same answer as an unknown command.
  fail(Error::text(command_not_found(name)));
}

}  // namespace tess::platform::gtk
