// Files dragged over a window become page events with their paths. The web view itself
// never sees a file drag: WebKit would not give the page the paths, and a dropped file
// must not be opened as a page.
#include "runtime.hpp"

namespace sill::gtk {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

std::pair<double, double> physical(Surface& s, double x, double y) {
  const int k = gtk_widget_get_scale_factor(GTK_WIDGET(s.webview));
  return {x * k, y * k};
}

void emit_drag(Surface& s, std::string_view event, const std::vector<std::string>* paths, bool with_position) {
  std::optional<std::pair<double, double>> position;
  if (with_position) position = physical(s, s.drag.x, s.drag.y);
  emit_event(*s.runtime, event, drag_payload(paths, position), s.config->label);
}

// A motion or drop after GTK's pre-drop leave means the pointer is still over us.
void note_pointer(Surface& s, gint x, gint y) {
  if (s.drag.leave_source != 0) {
    g_source_remove(s.drag.leave_source);
    s.drag.leave_source = 0;
  }
  s.drag.x = x;
  s.drag.y = y;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<Surface*>(data);
  if (!carries_files(context)) return FALSE;
  note_pointer(s, x, y);
  if (!s.drag.inside) {
    // The paths arrive with the data; "enter" is sent once they are here.
    s.drag.inside = true;
    s.drag.dropping = false;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    emit_drag(s, kDragOverEvent, nullptr, true);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean send_leave(gpointer data) {
  auto& s = *static_cast<Surface*>(data);
  s.drag.leave_source = 0;
  s.drag.inside = false;
  emit_drag(s, kDragLeaveEvent, nullptr, false);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& s = *static_cast<Surface*>(data);
  if (!s.drag.inside) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop; the drop cancels this.
  if (s.drag.leave_source == 0) s.drag.leave_source = g_idle_add(send_leave, &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<Surface*>(data);
  if (!carries_files(context)) return FALSE;
  note_pointer(s, x, y);
  s.drag.dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<Surface*>(data);
  if (gtk_selection_data_get_target(selection) != uri_list_atom() || !s.drag.inside) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  const std::vector<std::string> paths =
      raw == nullptr || length <= 0
          ? std::vector<std::string>{}
          : paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
  if (s.drag.dropping) {
    s.drag.dropping = false;
    s.drag.inside = false;
    emit_drag(s, kDragDropEvent, &paths, true);
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    emit_drag(s, kDragEnterEvent, &paths, true);
  }
}

}  // namespace

void connect_drag_and_drop(Surface& surface) {
  GtkWidget* view = GTK_WIDGET(surface.webview);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &surface);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &surface);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &surface);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &surface);
}

}  // namespace sill::gtk
