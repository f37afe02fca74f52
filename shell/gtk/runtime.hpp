// What the backend's pieces share while the app runs. Everything here lives on the main
// thread; answers from worker threads come back through the default main context.
#pragma once

#include <sys/stat.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sill/config.hpp"
#include "sill/dispatch.hpp"
#include "sill/events.hpp"
#include "sill/platform.hpp"

namespace sill::gtk {

struct Runtime;

struct DragState {
  bool inside = false;     // a file drag is over the view
  bool dropping = false;   // the data asked for belongs to a drop
  guint leave_source = 0;  // GTK sends a leave right before every drop
  double x = 0;
  double y = 0;
};

struct Surface {
  Runtime* runtime = nullptr;
  const WindowConfig* config = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  DragState drag;
};

struct Runtime {
  Runtime(Context ctx, AppHandle app) : context(std::move(ctx)), dispatcher(context.authority, std::move(app)) {}
  Context context;
  Dispatcher dispatcher;
  EventRegistry events;
  std::string html_policy;                // the policy served with every page, script hashes added
  std::optional<WebStorage> web_storage;  // absent: the web view stores nothing on disk
  // The process's umask, held back while WebKit starts its processes private; see run().
  std::optional<mode_t> umask_to_give_back;
  std::vector<std::unique_ptr<Surface>> surfaces;

  Surface* surface(std::string_view label);
};

// GTK and WebKit hand out missing texts as null pointers.
inline std::optional<std::string_view> optional_text(const char* text) {
  return text == nullptr ? std::nullopt : std::optional<std::string_view>(text);
}

// Makes what the web view has stored so far the user's alone again.
void tighten_web_storage(const Runtime& rt);
// Gives the process its own umask back, once WebKit's processes have started.
void give_back_umask(Runtime& rt);

// Opens one window of the configuration with its web view, and loads its page.
void open_window(Runtime& rt, WebKitWebContext* web_context, const WindowConfig& config, bool automation);

// Hands an event to every listener of it (in the target's web view only, when given).
void emit_event(Runtime& rt, std::string_view event, std::string_view payload_json,
                std::optional<std::string_view> target = std::nullopt);

void connect_drag_and_drop(Surface& surface);

// Runs a script in the page of the web view with the given label, if there is one.
ScriptRunner page_script_runner(Runtime& rt);

// The built-in plug-ins that need the window system.
Plugin window_plugin(Runtime& rt);
Plugin webview_plugin(Runtime& rt);

}  // namespace sill::gtk
