// One window: its web view, what the web view may show and offer, and the command bridge
// between its page and the dispatcher.
#include "runtime.hpp"
#include "sill/bridge.hpp"
#include "sill/scheme.hpp"

namespace sill::injected {
extern const std::string_view kScripts[];
extern const std::size_t kScriptCount;
}  // namespace sill::injected

namespace sill::gtk {

namespace {

constexpr const char* kChannel = "sill";

// One answer on its way from any thread to the page that asked.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  std::string text;
};

// The answer travels as the text of the reply's message, which the bridge script reads as
// the envelope, so no JavaScript value is made or kept here. A value needs a context. The
// one that comes with a message is WebKit's, which lets it go once the page has been quiet
// for ten seconds; a reply that held it longer ended its engine on delivery, and that
// crashed the window. Values from a context of the shell's own crash WebKit's reply path
// within a few large answers.
gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  webkit_script_message_reply_return_error_message(p->reply, p->text.c_str());
  webkit_script_message_reply_unref(p->reply);
  return G_SOURCE_REMOVE;
}

Responder::Sink reply_sink(WebKitScriptMessageReply* reply) {
  return [reply = webkit_script_message_reply_ref(reply)](Reply r) {
    std::string text = reply_envelope(std::move(r));
    // WebKit objects belong to the main thread; a worker's answer is finished there. Queued
    // rather than invoked: once the event loop has ended (the window is gone) nobody owns the
    // main context, and an invoke would run on the worker against a destroyed web view.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, new PendingReply{reply, std::move(text)}, nullptr);
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* surface = static_cast<Surface*>(data);
  // The message's value and its context are read here and never kept.
  Responder responder(reply_sink(reply));
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw == nullptr ? "" : raw;
    g_free(raw);
  }
  serve_bridge_message(surface->runtime->dispatcher, text, surface->config->label,
                       optional_text(webkit_web_view_get_uri(surface->webview)), std::move(responder), surface->window);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // The page holds the state of a run that goes on in the backend; a reload or a step back
  // would forget it while the run carries on. No key, menu or script gets to do either.
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  if (kind == WEBKIT_NAVIGATION_TYPE_RELOAD || kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!window_may_show(optional_text(uri))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// WebKit has made its storage's files, and started its processes, by the time a page has loaded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& rt = *static_cast<Runtime*>(data);
  tighten_web_storage(rt);
  give_back_umask(rt);
}

// A desktop window has no browser menu: on selected text it offers Copy and Select All,
// elsewhere nothing (the inspector stays when the window allows developer tools).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  bool copy = false;
  bool inspect = false;
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data));
    copy = copy || action == WEBKIT_CONTEXT_MENU_ACTION_COPY;
    inspect = inspect || action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
  }
  webkit_context_menu_remove_all(menu);
  const auto add = [menu](WebKitContextMenuAction action) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  };
  if (copy) {
    add(WEBKIT_CONTEXT_MENU_ACTION_COPY);
    add(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL);
  }
  if (inspect) add(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

WebKitUserContentManager* content_manager(Surface& surface) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (std::size_t i = 0; i < injected::kScriptCount; ++i) {
    const std::string source(injected::kScripts[i]);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(manager, "script-message-with-reply-received::sill", G_CALLBACK(on_message), &surface);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
  return manager;
}

}  // namespace

void open_window(Runtime& rt, WebKitWebContext* web_context, const WindowConfig& config, bool automation) {
  auto surface = std::make_unique<Surface>();
  surface->runtime = &rt;
  surface->config = &config;
  WebKitUserContentManager* manager = content_manager(*surface);
  surface->webview =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", manager,
                                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(surface->webview);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  // The page is a plain document; GPU compositing would only add a slow start (EGL set-up
  // takes half a second on a software renderer) and a driver dependency.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(surface->webview, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(surface->webview, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(surface->webview, "load-changed", G_CALLBACK(on_load_changed), &rt);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  surface->window = GTK_WINDOW(window);
  gtk_window_set_title(surface->window, config.title.c_str());
  gtk_window_set_default_size(surface->window, static_cast<gint>(config.width), static_cast<gint>(config.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<gint>(config.min_width.value_or(0));
    geometry.min_height = static_cast<gint>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = static_cast<gint>(config.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<gint>(config.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0)
    gtk_window_set_geometry_hints(surface->window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (config.center)
    gtk_window_set_position(surface->window, GTK_WIN_POS_CENTER);
  else if (config.x && config.y)
    gtk_window_move(surface->window, static_cast<gint>(*config.x), static_cast<gint>(*config.y));
  gtk_window_set_resizable(surface->window, config.resizable);
  gtk_window_set_decorated(surface->window, config.decorations);
  gtk_window_set_deletable(surface->window, config.closable);
  gtk_window_set_keep_above(surface->window, config.always_on_top);
  gtk_window_set_keep_below(surface->window, config.always_on_bottom);
  gtk_window_set_accept_focus(surface->window, config.focus);
  if (config.maximized) gtk_window_maximize(surface->window);
  if (config.fullscreen) gtk_window_fullscreen(surface->window);

  const Icon& icon = rt.context.default_window_icon;
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4 && icon.width > 0) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(surface->window, pixbuf);
    g_object_unref(pixbuf);
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(surface->webview));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (config.drag_drop_enabled) connect_drag_and_drop(*surface);

  const std::string url = window_start_url(config.url);
  webkit_web_view_load_uri(surface->webview, url.c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(surface->webview));
  }
  rt.surfaces.push_back(std::move(surface));
}

}  // namespace sill::gtk
