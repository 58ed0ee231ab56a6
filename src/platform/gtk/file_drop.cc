// Files dragged onto the window from the desktop. WebKit asks for the drag data while the
// pointer moves over the page; the file paths of a "text/uri-list" offer are kept, and on
// the drop they reach the page as one "window:file-drop" event {paths} instead of
// WebKit's own handling (which would give the page file contents without their paths).
#include <string>

#include "base/json.h"
#include "platform/gtk/g_handle.h"
#include "platform/gtk/gtk_impl.h"
#include "platform/gtk/page_call.h"

namespace tess::platform::gtk {
namespace {

void on_drag_data_received(GtkWidget* /*widget*/, GdkDragContext* /*context*/, gint /*x*/,
                           gint /*y*/, GtkSelectionData* data, guint /*info*/, guint /*time*/,
                           gpointer user) {
  auto* impl = static_cast<GtkShell::Impl*>(user);
  // Each offer replaces the last, so an offer without files never drops earlier ones.
  impl->dropped.clear();
  const GStrv uris(gtk_selection_data_get_uris(data));
  if (uris == nullptr) return;
  for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
    const GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path == nullptr) continue;  // not a local file
    impl->dropped.emplace_back(path.get());
  }
}

gboolean on_drag_drop(GtkWidget* /*widget*/, GdkDragContext* context, gint /*x*/, gint /*y*/,
                      guint time, gpointer user) {
  auto* impl = static_cast<GtkShell::Impl*>(user);
  if (impl->dropped.empty()) return FALSE;  // not files: WebKit handles it
  Json paths = Json::array();
  for (const auto& p : impl->dropped) paths.push_back(p.string());
  impl->dropped.clear();
  impl->deliver_event(kFileDropEvent, to_compact(Json{{"paths", std::move(paths)}}));
  gtk_drag_finish(context, TRUE, FALSE, time);
  return TRUE;
}

}  // namespace

void connect_file_drop(GtkShell::Impl& impl) {
  GtkWidget* view = GTK_WIDGET(impl.view);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &impl);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &impl);
}

}  // namespace tess::platform::gtk
