#include <libsoup/soup.h>

#include "runtime.hpp"
#include "sill/bridge.hpp"
#include "sill/gtk.hpp"
#include "sill/plugins.hpp"
#include "sill/scheme.hpp"

namespace sill::injected {
extern const std::string_view kScripts[];
extern const std::size_t kScriptCount;
}  // namespace sill::injected

namespace sill::gtk {

namespace {

constexpr const char* kChannel = "sill";

// GTK and WebKit hand out missing texts as null pointers.
std::optional<std::string_view> optional_text(const char* text) {
  return text == nullptr ? std::nullopt : std::optional<std::string_view>(text);
}

// One answer on its way from any thread to the page that asked.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string text;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  JSCValue* value = jsc_value_new_string(p->js, p->text.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  return G_SOURCE_REMOVE;
}

Responder::Sink reply_sink(WebKitScriptMessageReply* reply, JSCContext* js) {
  return [reply = webkit_script_message_reply_ref(reply), js = JSC_CONTEXT(g_object_ref(js))](Reply r) {
    std::string text = reply_envelope(r);
    // WebKit objects belong to the main thread; a worker's answer is finished there. Queued
    // rather than invoked: once the event loop has ended (the window is gone) nobody owns the
    // main context, and an invoke would run on the worker against a destroyed web view.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_reply, new PendingReply{reply, js, std::move(text)}, nullptr);
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* surface = static_cast<Surface*>(data);
  Responder responder(reply_sink(reply, jsc_value_get_context(value)));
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

void finish_with(WebKitURISchemeRequest* request, guint status, std::string_view type, GBytes* body,
                 const std::string* policy) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  SchemeResponse answer =
      answer_app_request(rt->context.assets, rt->html_policy, webkit_uri_scheme_request_get_uri(request),
                         optional_text(webkit_uri_scheme_request_get_path(request)));
  auto* owned = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  finish_with(request, static_cast<guint>(answer.status), answer.content_type, body,
              answer.policy ? &*answer.policy : nullptr);
  g_bytes_unref(body);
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

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  return rt->surfaces.empty() ? nullptr : rt->surfaces.front()->webview;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, rt->context.config.product_name.c_str());
  const auto& v = rt->context.package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), rt);
}

WebKitUserContentManager* content_manager(Surface& surface) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (std::size_t i = 0; i < injected::kScriptCount; ++i) {
    const std::string source(injected::kScripts[i]);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(manager, "script-message-with-reply-received::sill", G_CALLBACK(on_message), &surface);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
  return manager;
}

void open_window(Runtime& rt, WebKitWebContext* web_context, const WindowConfig& config, bool automation) {
  auto surface = std::make_unique<Surface>();
  surface->runtime = &rt;
  surface->config = &config;
  WebKitUserContentManager* manager = content_manager(*surface);
  surface->webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", manager, "is-controlled-by-automation",
                                                  automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(surface->webview);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  // The page is a plain document; GPU compositing would only add a slow start (EGL set-up
  // takes half a second on a software renderer) and a driver dependency.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(surface->webview, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(surface->webview, "context-menu", G_CALLBACK(on_context_menu), nullptr);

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
  if (hints != 0) gtk_window_set_geometry_hints(surface->window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (config.center) gtk_window_set_position(surface->window, GTK_WIN_POS_CENTER);
  else if (config.x && config.y) gtk_window_move(surface->window, static_cast<gint>(*config.x), static_cast<gint>(*config.y));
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
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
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

}  // namespace

Surface* Runtime::surface(std::string_view label) {
  for (auto& s : surfaces)
    if (s->config->label == label) return s.get();
  return nullptr;
}

ScriptRunner page_script_runner(Runtime& rt) {
  return [&rt](std::string_view webview_label, const std::string& script) {
    Surface* surface = rt.surface(webview_label);
    if (surface == nullptr) return;
    webkit_web_view_evaluate_javascript(surface->webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  };
}

void emit_event(Runtime& rt, std::string_view event, std::string_view payload_json,
                std::optional<std::string_view> target) {
  sill::emit_event(rt.events, page_script_runner(rt), event, payload_json, target);
}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(AppCommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::allow_automation(bool allowed) {
  allow_automation_ = allowed;
  return *this;
}

std::expected<int, std::string> Builder::run(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  if (context.config.windows.empty()) return std::unexpected(std::string("the configuration names no window"));
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());

  AppHandle app{context.config.identifier, context.config.product_name, context.config.version,
                context.config.bundle.external_bin};
  auto rt = std::make_unique<Runtime>(std::move(context), std::move(app));
  rt->html_policy = policy_with_script_sources(rt->context.config.security.csp,
                                               rt->context.assets.global_script_hashes);
  rt->dispatcher.set_app_handler(handler_);
  rt->dispatcher.add_plugin(app_plugin(rt->dispatcher.app()));
  rt->dispatcher.add_plugin(window_plugin(*rt));
  rt->dispatcher.add_plugin(webview_plugin(*rt));
  rt->dispatcher.add_plugin(event_plugin(rt->events, page_script_runner(*rt)));
  for (auto& p : plugins_) rt->dispatcher.add_plugin(std::move(p));
  plugins_.clear();

  // The web view's own storage gets a folder of its own inside the app's data folder, apart
  // from what the app's commands keep there.
  WebKitWebContext* web_context = nullptr;
  if (const auto data = rt->dispatcher.app().app_data_dir()) {
    const std::string web_data = (*data / "webview").string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", web_data.c_str(), "hsts-cache-directory",
                                        web_data.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    web_context = webkit_web_context_new();
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(web_context, "app", on_app_request, rt.get(), nullptr);
  if (allow_automation_) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), rt.get());
  }

  for (const auto& window : rt->context.config.windows)
    if (window.create) open_window(*rt, web_context, window, allow_automation_);
  if (rt->surfaces.empty()) {
    g_object_unref(web_context);
    return std::unexpected(std::string("no window was created"));
  }

  gtk_main();
  // The loop is over: the windows are gone; answers still in flight are dropped.
  rt->surfaces.clear();
  g_object_unref(web_context);
  return 0;
}

}  // namespace sill::gtk
