// The built-in plug-ins that ask GTK: read-only window and web-view getters, and the
// maximise toggle. Everything runs on the main thread.
#include <nlohmann/json.hpp>

#include "runtime.hpp"
#include "sill/plugin_json.hpp"

namespace sill::gtk {

namespace {

using Json = nlohmann::ordered_json;

// A string label in the arguments picks that window; otherwise the window the call came from is
// used. Callers treat a null result as a missing window.
Surface* caller_surface(Runtime& rt, const PluginCall& call, const Json& args) {
  const auto label = args.find("label");
  if (label != args.end() && label->is_string()) return rt.surface(label->get<std::string>());
  return rt.surface(call.caller.window_label);
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// Monitor geometry is in logical units, so each coordinate is multiplied by the monitor's scale: a
// 1920x1080 monitor at scale 2 reports 3840x2160. A missing model gives a null name, and a null
// monitor gives JSON null.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model == nullptr ? Json(nullptr) : Json(model)},
              {"size", size_json(geometry.width * scale, geometry.height * scale)},
              {"position", position_json(geometry.x * scale, geometry.y * scale)},
              {"scaleFactor", scale}};
}

// Before the window is realized there is no GdkWindow, and the state reads as no flags set, so the
// state-based checks answer false.
GdkWindowState window_state(Surface& s) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s.window));
  return w == nullptr ? static_cast<GdkWindowState>(0) : gdk_window_get_state(w);
}

using Getter = Json (*)(Surface&, const Json&);

// answer_getter matches the command against name; get receives the resolved surface and the call's
// arguments.
struct NamedGetter {
  std::string_view name;
  Getter get;
};

// Getters that return sizes or positions multiply GTK's logical values by the window's scale
// factor, so the page sees physical pixels throughout.
const NamedGetter kWindowGetters[] = {
    {"title", [](Surface& s, const Json&) -> Json { return gtk_window_get_title(s.window); }},
    {"scale_factor", [](Surface& s, const Json&) -> Json { return gtk_widget_get_scale_factor(GTK_WIDGET(s.window)); }},
    {"inner_size",
     [](Surface& s, const Json&) -> Json {
       GtkAllocation a{};
       // The inner size is the web view's allocation, so the window's decorations are not counted.
       gtk_widget_get_allocation(GTK_WIDGET(s.webview), &a);
       const int k = gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
       return size_json(a.width * k, a.height * k);
     }},
    {"outer_size",
     [](Surface& s, const Json&) -> Json {
       int w = 0, h = 0;
       // The whole window's size in logical units, scaled below.
       gtk_window_get_size(s.window, &w, &h);
       const int k = gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
       return size_json(w * k, h * k);
     }},
    {"inner_position",
     [](Surface& s, const Json&) -> Json {
       int x = 0, y = 0;
       // The web view's origin on the screen; an unrealized view leaves it at 0,0.
       if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s.webview))) gdk_window_get_origin(w, &x, &y);
       const int k = gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
       return position_json(x * k, y * k);
     }},
    {"outer_position",
     [](Surface& s, const Json&) -> Json {
       int x = 0, y = 0;
       gtk_window_get_position(s.window, &x, &y);
       const int k = gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
       return position_json(x * k, y * k);
     }},
    {"is_fullscreen",
     [](Surface& s, const Json&) -> Json { return (window_state(s) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }},
    {"is_minimized",
     [](Surface& s, const Json&) -> Json { return (window_state(s) & GDK_WINDOW_STATE_ICONIFIED) != 0; }},
    {"is_maximized", [](Surface& s, const Json&) -> Json { return gtk_window_is_maximized(s.window) != FALSE; }},
    {"is_focused", [](Surface& s, const Json&) -> Json { return gtk_window_is_active(s.window) != FALSE; }},
    {"is_decorated", [](Surface& s, const Json&) -> Json { return gtk_window_get_decorated(s.window) != FALSE; }},
    {"is_resizable", [](Surface& s, const Json&) -> Json { return gtk_window_get_resizable(s.window) != FALSE; }},
    {"is_maximizable",
     [](Surface& s, const Json&) -> Json { return s.config->maximizable && gtk_window_get_resizable(s.window); }},
    {"is_minimizable", [](Surface& s, const Json&) -> Json { return s.config->minimizable; }},
    {"is_closable", [](Surface& s, const Json&) -> Json { return gtk_window_get_deletable(s.window) != FALSE; }},
    {"is_visible",
     [](Surface& s, const Json&) -> Json { return gtk_widget_get_visible(GTK_WIDGET(s.window)) != FALSE; }},
    {"is_enabled",
     [](Surface& s, const Json&) -> Json { return gtk_widget_get_sensitive(GTK_WIDGET(s.window)) != FALSE; }},
    {"is_always_on_top",
     [](Surface& s, const Json&) -> Json { return (window_state(s) & GDK_WINDOW_STATE_ABOVE) != 0; }},
    {"theme",
     [](Surface&, const Json&) -> Json {
       // Reads GTK's prefer-dark setting, not anything about the window; when it is false the
       // answer is light.
       gboolean dark = FALSE;
       g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
       return dark ? "dark" : "light";
     }},
    {"current_monitor",
     [](Surface& s, const Json&) -> Json {
       // An unrealized window has no GdkWindow and answers null.
       GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(s.window));
       return w == nullptr ? Json(nullptr)
                           : monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), w));
     }},
    {"primary_monitor",
     [](Surface&, const Json&) -> Json {
       // When there is no primary monitor, monitor_json turns the null into JSON null.
       return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
     }},
    {"available_monitors",
     [](Surface&, const Json&) -> Json {
       // Lists monitors in GDK's index order, each scaled by its own factor.
       Json list = Json::array();
       GdkDisplay* display = gdk_display_get_default();
       for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
         list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
       return list;
     }},
    {"monitor_from_point",
     [](Surface&, const Json& args) -> Json {
       // The point is in physical pixels, so each monitor's logical rectangle is scaled before the
       // test. A monitor at x 1920, width 1920 and scale 2 holds x from 3840 up to, but not
       // including, 7680. The first match wins; missing coordinates count as 0, and a point on no
       // monitor answers null.
       const double x = args.value("x", 0.0);
       const double y = args.value("y", 0.0);
       GdkDisplay* display = gdk_display_get_default();
       for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
         GdkMonitor* m = gdk_display_get_monitor(display, i);
         GdkRectangle g{};
         gdk_monitor_get_geometry(m, &g);
         const int k = gdk_monitor_get_scale_factor(m);
         if (x >= g.x * k && x < (g.x + g.width) * k && y >= g.y * k && y < (g.y + g.height) * k)
           return monitor_json(m);
       }
       return nullptr;
     }},
    {"cursor_position",
     [](Surface& s, const Json&) -> Json {
       int x = 0, y = 0;
       // Without a seat or pointer the position stays 0,0. It is scaled by the calling window's
       // factor, not by the factor of the monitor under the pointer.
       GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
       if (GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat))
         gdk_device_get_position(pointer, nullptr, &x, &y);
       const int k = gtk_widget_get_scale_factor(GTK_WIDGET(s.window));
       return position_json(x * k, y * k);
     }},
};

// The command is looked up in the table first, so an unknown command is rejected as unsupported
// even when the window is missing. Only a known getter resolves the surface, and it may fail with
// window not found.
void answer_getter(Runtime& rt, PluginCall& call, std::span<const NamedGetter> getters, std::string_view plugin) {
  const Json args = plugin_args(call);
  for (const auto& g : getters) {
    if (g.name != call.command) continue;
    Surface* s = caller_surface(rt, call, args);
    if (s == nullptr) {
      call.responder.reject_message("window not found");
      return;
    }
    call.responder.resolve_json(plugin_answer(g.get(*s, args)));
    return;
  }
  call.responder.reject_message(unsupported_message(plugin, call.command));
}

}  // namespace

// rt is captured by reference, so the runtime must outlive the plug-in's handler.
Plugin window_plugin(Runtime& rt) {
  return Plugin{"window", [&rt](PluginCall&& call) {
                  if (call.command == "get_all_windows") {
                    Json labels = Json::array();
                    // Labels come in the order the windows were opened.
                    for (const auto& s : rt.surfaces) labels.push_back(s->config->label);
                    return call.responder.resolve_json(plugin_answer(labels));
                  }
                  if (call.command == "internal_toggle_maximize") {
                    Surface* s = caller_surface(rt, call, plugin_args(call));
                    // A missing or non-resizable window is left alone, and the call still answers
                    // null rather than an error.
                    if (s != nullptr && gtk_window_get_resizable(s->window)) {
                      if (gtk_window_is_maximized(s->window))
                        gtk_window_unmaximize(s->window);
                      else
                        gtk_window_maximize(s->window);
                    }
                    return call.responder.resolve_json("null");
                  }
                  answer_getter(rt, call, kWindowGetters, "window");
                }};
}

Plugin webview_plugin(Runtime& rt) {
  return Plugin{"webview", [&rt](PluginCall&& call) {
                  // The surface is looked up before the command is checked, but get_all_webviews
                  // does not use it, so it answers even when the caller's window is missing.
                  Surface* s = caller_surface(rt, call, plugin_args(call));
                  if (call.command == "get_all_webviews") {
                    Json list = Json::array();
                    for (const auto& each : rt.surfaces)
                      list.push_back(Json{{"windowLabel", each->config->label}, {"label", each->config->label}});
                    return call.responder.resolve_json(plugin_answer(list));
                  }
                  if (s == nullptr) return call.responder.reject_message("webview not found");
                  // The web view is scaled by its window's factor, as the window getters are.
                  const int k = gtk_widget_get_scale_factor(GTK_WIDGET(s->window));
                  if (call.command == "webview_size") {
                    GtkAllocation a{};
                    gtk_widget_get_allocation(GTK_WIDGET(s->webview), &a);
                    return call.responder.resolve_json(plugin_answer(size_json(a.width * k, a.height * k)));
                  }
                  if (call.command == "webview_position") {
                    GtkAllocation a{};
                    gtk_widget_get_allocation(GTK_WIDGET(s->webview), &a);
                    // The position comes from the allocation, which is relative to the web view's
                    // parent rather than the screen; inner_position gives the screen origin.
                    return call.responder.resolve_json(plugin_answer(position_json(a.x * k, a.y * k)));
                  }
                  // When developer tools are enabled, this command is not handled here and gets
                  // the unsupported rejection below.
                  if (call.command == "internal_toggle_devtools" && !s->config->devtools.value_or(false))
                    return call.responder.reject_message("the developer tools are not enabled for this window");
                  call.responder.reject_message(unsupported_message("webview", call.command));
                }};
}

}  // namespace sill::gtk
