/*
 * Two signal handlers on the view share one small heap state: the load handler sets its flag, and
 * the first draw after that writes the line and disconnects both.
 */
#include "platform/gtk/first_paint.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/diag.h"

namespace tess::platform::gtk {
namespace {

// Shared by the two handlers; freed when the draw handler is disconnected.
struct FirstPaint {
  bool loaded;
};

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<FirstPaint*>(data)->loaded = true;
}

gboolean on_draw(GtkWidget* view, cairo_t* /*cr*/, gpointer data) {
  if (!static_cast<FirstPaint*>(data)->loaded) return FALSE;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  diag("shell", "first paint at " + std::to_string(now.count()));
  // Both handlers carry the same data pointer, so this one call removes them together. Removing
  // the draw handler also frees the state, so `data` must not be used afterwards.
  g_signal_handlers_disconnect_by_data(view, data);
  return FALSE;
}

}  // namespace

void watch_first_paint(WebKitWebView* view) {
  if (std::getenv(kFirstPaintEnv) == nullptr) return;
  auto* state = g_new0(FirstPaint, 1);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect_data(
      view, "draw", G_CALLBACK(on_draw), state,
      [](gpointer data, GClosure* /*closure*/) { g_free(data); }, G_CONNECT_AFTER);
}

}  // namespace tess::platform::gtk
