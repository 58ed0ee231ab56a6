// The frame of the frameless main window. Without the window manager's frame there is
// nothing to grab, so the shell lays thin input-only strips along the four sides over the
// page: pressed, they start the window manager's resize (or GDK's own where there is no
// window manager), near a corner in both directions, with the matching cursor. A one-pixel
// edge sets the window off a desktop or another window of the same colour. Maximized or
// full screen, the window has neither. Each change of that state reaches the page as
// kWindowStateEvent, so its title bar shows the right maximize button.
#include "base/json.h"
#include "platform/gtk/g_handle.h"
#include "platform/gtk/gtk_impl.h"
#include "platform/gtk/page_call.h"

namespace tess::platform::gtk {
namespace {

constexpr int kEdge = 5;     // pixels of each side that resize
constexpr int kCorner = 18;  // pixels along a side, from its ends, that resize both ways
constexpr int kBorder = 1;   // the visible edge

enum class Side { kTop, kBottom, kLeft, kRight };

struct Strip {
  Side side;
  GtkAlign halign;
  GtkAlign valign;
};

constexpr Strip kStrips[] = {
    {Side::kTop, GTK_ALIGN_FILL, GTK_ALIGN_START},
    {Side::kBottom, GTK_ALIGN_FILL, GTK_ALIGN_END},
    {Side::kLeft, GTK_ALIGN_START, GTK_ALIGN_FILL},
    {Side::kRight, GTK_ALIGN_END, GTK_ALIGN_FILL},
};

// The edge a press at (x, y) inside the strip of `side`, `width` by `height`, resizes.
GdkWindowEdge edge_at(Side side, double x, double y, int width, int height) {
  const bool low_x = x < kCorner;
  const bool high_x = x >= width - kCorner;
  const bool low_y = y < kCorner;
  const bool high_y = y >= height - kCorner;
  switch (side) {
    case Side::kTop:
      return low_x ? GDK_WINDOW_EDGE_NORTH_WEST
                   : (high_x ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH);
    case Side::kBottom:
      return low_x ? GDK_WINDOW_EDGE_SOUTH_WEST
                   : (high_x ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH);
    case Side::kLeft:
      return low_y ? GDK_WINDOW_EDGE_NORTH_WEST
                   : (high_y ? GDK_WINDOW_EDGE_SOUTH_WEST : GDK_WINDOW_EDGE_WEST);
    case Side::kRight:
      return low_y ? GDK_WINDOW_EDGE_NORTH_EAST
                   : (high_y ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_EAST);
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

Side side_of(GtkWidget* strip) {
  return static_cast<Side>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(strip), "tess-side")));
}

// The edge under the pointer of a strip event; x and y are the strip's own.
GdkWindowEdge strip_edge(GtkWidget* strip, double x, double y) {
  return edge_at(side_of(strip), x, y, gtk_widget_get_allocated_width(strip),
                 gtk_widget_get_allocated_height(strip));
}

void show_cursor(GtkWidget* strip, GdkWindowEdge edge) {
  GdkWindow* window = gtk_widget_get_window(strip);
  if (window == nullptr) return;
  const GObjectRef<GdkCursor> cursor(
      gdk_cursor_new_from_name(gtk_widget_get_display(strip), cursor_name(edge)));
  gdk_window_set_cursor(window, cursor.get());
}

gboolean on_strip_motion(GtkWidget* strip, GdkEventMotion* event, gpointer /*data*/) {
  show_cursor(strip, strip_edge(strip, event->x, event->y));
  return TRUE;
}

gboolean on_strip_press(GtkWidget* strip, GdkEventButton* event, gpointer /*data*/) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GtkWidget* window = gtk_widget_get_toplevel(strip);
  if (!GTK_IS_WINDOW(window)) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(window), strip_edge(strip, event->x, event->y),
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

void on_strip_realize(GtkWidget* strip, gpointer /*data*/) {
  const int w = gtk_widget_get_allocated_width(strip);
  const int h = gtk_widget_get_allocated_height(strip);
  show_cursor(strip, strip_edge(strip, w / 2.0, h / 2.0));
}

GtkWidget* make_strip(const Strip& s) {
  GtkWidget* strip = gtk_event_box_new();
  // Input only: the page shows through, and the strip takes the pointer above it.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
  gtk_event_box_set_above_child(GTK_EVENT_BOX(strip), TRUE);
  gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  gtk_widget_set_halign(strip, s.halign);
  gtk_widget_set_valign(strip, s.valign);
  const bool horizontal = s.side == Side::kTop || s.side == Side::kBottom;
  gtk_widget_set_size_request(strip, horizontal ? -1 : kEdge, horizontal ? kEdge : -1);
  // Shown by the window's state only, never by showing the whole window.
  gtk_widget_set_no_show_all(strip, TRUE);
  g_object_set_data(G_OBJECT(strip), "tess-side", GINT_TO_POINTER(static_cast<int>(s.side)));
  g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_strip_motion), nullptr);
  g_signal_connect(strip, "button-press-event", G_CALLBACK(on_strip_press), nullptr);
  g_signal_connect_after(strip, "realize", G_CALLBACK(on_strip_realize), nullptr);
  return strip;
}

// The edge, drawn over the window's border after the page.
gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
  const auto* impl = static_cast<const GtkShell::Impl*>(data);
  if (impl->maximized || impl->fullscreen) return FALSE;
  const double w = gtk_widget_get_allocated_width(window);
  const double h = gtk_widget_get_allocated_height(window);
  // Dark enough to show against the light page and a light desktop, light enough against
  // the dark page and a dark one.
  cairo_set_source_rgb(cr, 0.55, 0.54, 0.52);
  cairo_set_line_width(cr, kBorder);
  cairo_rectangle(cr, kBorder / 2.0, kBorder / 2.0, w - kBorder, h - kBorder);
  cairo_stroke(cr);
  return FALSE;
}

void apply_state(GtkShell::Impl& impl) {
  const bool framed = !impl.maximized && !impl.fullscreen;
  for (GtkWidget* strip : impl.grips) gtk_widget_set_visible(strip, framed);
  if (impl.window != nullptr) {
    gtk_container_set_border_width(GTK_CONTAINER(impl.window), framed ? kBorder : 0);
    gtk_widget_queue_draw(impl.window);
  }
}

gboolean on_window_state(GtkWidget* /*window*/, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (maximized == impl->maximized && fullscreen == impl->fullscreen) return FALSE;
  impl->maximized = maximized;
  impl->fullscreen = fullscreen;
  apply_state(*impl);
  impl->deliver_event(kWindowStateEvent,
                      to_compact(Json{{"maximized", maximized}, {"fullscreen", fullscreen}}));
  return FALSE;
}

}  // namespace

void build_window_frame(GtkShell::Impl& impl, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  for (const Strip& s : kStrips) {
    GtkWidget* strip = make_strip(s);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
    impl.grips.push_back(strip);
  }
  gtk_container_add(GTK_CONTAINER(impl.window), overlay);
  g_signal_connect(impl.window, "window-state-event", G_CALLBACK(on_window_state), &impl);
  g_signal_connect_after(impl.window, "draw", G_CALLBACK(on_window_draw), &impl);
  impl.maximized = gtk_window_is_maximized(GTK_WINDOW(impl.window)) != FALSE;
  apply_state(impl);
}

}  // namespace tess::platform::gtk
