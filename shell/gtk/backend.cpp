// The backend's entry: the app:// origin served from the embedded files, the built-in
// plug-ins, WebDriver sessions for test builds, the windows and the event loop.
#include <libsoup/soup.h>

#include "runtime.hpp"
#include "sill/gtk.hpp"
#include "sill/platform.hpp"
#include "sill/plugins.hpp"
#include "sill/scheme.hpp"

namespace sill::gtk {

namespace {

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
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  finish_with(request, static_cast<guint>(answer.status), answer.content_type, body,
              answer.policy ? &*answer.policy : nullptr);
  g_bytes_unref(body);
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

}  // namespace

void tighten_web_storage(const Runtime& rt) {
  if (rt.web_storage) (void)make_web_storage_private(*rt.web_storage);
}

void give_back_umask(Runtime& rt) {
  if (rt.umask_to_give_back) ::umask(*std::exchange(rt.umask_to_give_back, std::nullopt));
}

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
  rt->html_policy =
      policy_with_script_sources(rt->context.config.security.csp, rt->context.assets.global_script_hashes);
  rt->dispatcher.set_app_handler(handler_);
  rt->dispatcher.add_plugin(app_plugin(rt->dispatcher.app()));
  rt->dispatcher.add_plugin(window_plugin(*rt));
  rt->dispatcher.add_plugin(webview_plugin(*rt));
  rt->dispatcher.add_plugin(event_plugin(rt->events, page_script_runner(*rt)));
  for (auto& p : plugins_) rt->dispatcher.add_plugin(std::move(p));
  plugins_.clear();

  // What the web view stores is the user's alone, whatever the umask: its data in a folder of
  // its own inside the app's data folder, apart from what the app's commands keep there, and
  // its cache in the app's cache folder, both made private before WebKit writes anything and
  // taken back once it has (after each page load and at quit). Where they cannot be made,
  // nothing is stored at all.
  WebKitWebsiteDataManager* manager = nullptr;
  if (auto storage = web_storage(rt->context.config.identifier); storage && !make_web_storage_private(*storage)) {
    const std::string data = storage->data.string();
    const std::string cache = storage->cache.string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), "hsts-cache-directory", data.c_str(), nullptr);
    rt->web_storage = std::move(*storage);
    // WebKit's processes make their files with the umask they start with, and its network
    // process still writes (the page's storage) after the app's last look at quit: they start
    // with a private one. The app's own comes back once the first page has loaded, before
    // anything the user asks for is written.
    rt->umask_to_give_back = ::umask(077);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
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
    give_back_umask(*rt);
    return std::unexpected(std::string("no window was created"));
  }

  gtk_main();
  // The loop is over: the windows are gone; answers still in flight are dropped.
  rt->surfaces.clear();
  g_object_unref(web_context);
  tighten_web_storage(*rt);
  give_back_umask(*rt);
  return 0;
}

}  // namespace sill::gtk
