/*
 * Builds the compiled-in permission data the shell checks page calls against. A "core" manifest
 * gets only a default set made of the core sub-manifests' defaults, and each row of kPlugins
 * becomes a manifest with an allow- and a deny- permission for every command in its allowed and
 * not-granted lists. The resolved table maps "plugin:<name>|<command>" to one entry bound to the
 * main window and the local origin, but only for allowed commands and the app's shell-version
 * command. The shell's execute entry is tied to scope 1, which names the sidecar program; kGrant
 * is answered by granted_permissions and not read by the builder.
 */
#include "allowlist.hpp"

#include <string>
#include <vector>

#include "sill/config.hpp"

namespace pagefold::app {

namespace {

using Names = std::span<const std::string_view>;

// One row per plug-in: the spans point into the constexpr tables below, so a row holds no strings
// of its own.
struct PluginCommands {
  std::string_view plugin;    // as in "plugin:<plugin>|<command>"
  std::string_view manifest;  // "core:window", "dialog", ...
  Names allowed;              // in byte order
  // Commands that get allow-/deny- permissions in the manifest but never a resolved entry, so the
  // table built below has no key for them.
  Names not_granted;
  // Left empty for the app row, whose default set build_command_allowlist writes by hand.
  Names default_set;  // permission identifiers, in order
};

// The shell-version command carries the shell's own name.
const std::string kShellVersionCommand = std::string(sill::kShellName) + "_version";
// add_command_permissions hyphenates every underscore, so "<name>_version" becomes
// "allow-<name>-version" and agrees with this text as long as the shell name has no underscore of
// its own.
const std::string kShellVersionPermission = "allow-" + std::string(sill::kShellName) + "-version";

// The name tables keep their packed layout.
// clang-format off
constexpr std::string_view kAppAllowed[] = {"bundle_type", "identifier", "name", "register_listener",
                                            "remove_listener", "supports_multiple_windows", "version"};
constexpr std::string_view kAppNotGranted[] = {"app_hide", "app_show", "default_window_icon",
                                               "fetch_data_store_identifiers", "remove_data_store",
                                               "set_app_theme", "set_dock_visibility"};

constexpr std::string_view kDialogAllowed[] = {"message", "open", "save"};
// Default sets list permission identifiers in their own order, not the sorted order of the allowed
// lists; default_set copies them as given.
constexpr std::string_view kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};

constexpr std::string_view kEventAllowed[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view kImageAllowed[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                              "allow-size"};

constexpr std::string_view kMenuAllowed[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text"};
constexpr std::string_view kMenuDefault[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at", "allow-items",
    "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
    "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
    "allow-set-checked", "allow-set-icon"};

constexpr std::string_view kPathAllowed[] = {"basename", "dirname", "extname", "is_absolute",
                                             "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefault[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                             "allow-join", "allow-dirname", "allow-extname", "allow-basename",
                                             "allow-is-absolute"};

constexpr std::string_view kResourcesAllowed[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr std::string_view kShellAllowed[] = {"execute"};
// These four get permission pairs in the shell manifest but no resolved entry, so execute is the
// shell's only entry.
constexpr std::string_view kShellNotGranted[] = {"kill", "open", "spawn", "stdin_write"};
constexpr std::string_view kShellDefault[] = {"allow-open"};

constexpr std::string_view kTrayAllowed[] = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                             "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                             "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view kTrayDefault[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
    "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
    "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"};

constexpr std::string_view kWebviewAllowed[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                                "webview_size"};
constexpr std::string_view kWebviewNotGranted[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"};
constexpr std::string_view kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr std::string_view kWindowAllowed[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "scene_identifier", "theme", "title"};
constexpr std::string_view kWindowNotGranted[] = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "toggle_maximize", "unmaximize", "unminimize"};
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
    "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
    "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
    "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position",
    "allow-theme", "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
    "allow-internal-toggle-maximize"};

// Nine identifiers, one for each core sub-manifest row of kPlugins; dialog and shell are separate
// manifests that kGrant names permission by permission.
constexpr std::string_view kCoreDefault[] = {"core:path:default",  "core:event:default",     "core:window:default",
                                             "core:webview:default", "core:app:default",    "core:image:default",
                                             "core:resources:default", "core:menu:default", "core:tray:default"};

// Manifest names are all distinct, so each row's emplace into the map adds a new key.
const PluginCommands kPlugins[] = {
    {"app", "core:app", kAppAllowed, kAppNotGranted, {}},
    {"dialog", "dialog", kDialogAllowed, {}, kDialogDefault},
    {"event", "core:event", kEventAllowed, {}, kEventDefault},
    {"image", "core:image", kImageAllowed, {}, kImageDefault},
    {"menu", "core:menu", kMenuAllowed, {}, kMenuDefault},
    {"path", "core:path", kPathAllowed, {}, kPathDefault},
    {"resources", "core:resources", kResourcesAllowed, {}, kResourcesDefault},
    {"shell", "shell", kShellAllowed, kShellNotGranted, kShellDefault},
    {"tray", "core:tray", kTrayAllowed, {}, kTrayDefault},
    {"webview", "core:webview", kWebviewAllowed, kWebviewNotGranted, kWebviewDefault},
    {"window", "core:window", kWindowAllowed, kWindowNotGranted, kWindowDefault},
};

// "core:default" reaches every core sub-manifest's default through kCoreDefault; the dialog and
// shell permissions are named one by one.
constexpr std::string_view kGrant[] = {"core:default", "dialog:allow-open", "dialog:allow-save",
                                       "dialog:allow-message", "shell:allow-execute"};
// clang-format on

std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// For "set_icon" this writes "allow-set-icon" (allowing set_icon) and "deny-set-icon" (denying
// it); operator[] replaces an existing key, so adding a command twice leaves one pair.
void add_command_permissions(sill::PermissionManifest& manifest, std::string_view command) {
  const std::string id = hyphenated(command);
  manifest.permissions["allow-" + id] = sill::Permission{"allow-" + id, {std::string(command)}, {}, {}, {}, {}, {}};
  manifest.permissions["deny-" + id] = sill::Permission{"deny-" + id, {}, {std::string(command)}, {}, {}, {}, {}};
}

// The set is always named "default" with an empty description; members keep their given order.
sill::PermissionSet default_set(Names members) {
  sill::PermissionSet set{"default", "", {}};
  for (const auto m : members) set.permissions.emplace_back(m);
  return set;
}

// The map keeps insertion order: args, then name, then sidecar.
sill::ScopeValue sidecar_scope() {
  sill::ScopeValue::Map entry;
  entry.emplace_back("args", sill::ScopeValue{true});
  entry.emplace_back("name", sill::ScopeValue{std::string(kSidecarProgram)});
  entry.emplace_back("sidecar", sill::ScopeValue{true});
  return sill::ScopeValue{std::move(entry)};
}

}  // namespace

std::span<const std::string_view> granted_permissions() { return kGrant; }

CommandAllowlist build_command_allowlist() {
  std::map<std::string, sill::PermissionManifest> manifests;
  sill::PermissionManifest core;
  core.name = "core";
  // The core manifest carries no permissions of its own, only this default set.
  core.default_permission = default_set(kCoreDefault);
  manifests.emplace(core.name, std::move(core));

  sill::Resolved resolved;
  for (const auto& plugin : kPlugins) {
    sill::PermissionManifest manifest;
    manifest.name = std::string(plugin.manifest);
    // Both lists get permission pairs, so a not-granted command can still be named and denied.
    for (const auto command : plugin.allowed) add_command_permissions(manifest, command);
    for (const auto command : plugin.not_granted) add_command_permissions(manifest, command);
    // The app row alone gains the shell-version command and a hand-written default set that names
    // it third.
    if (plugin.plugin == "app") {
      add_command_permissions(manifest, kShellVersionCommand);
      // The app plug-in's default set names the shell-version permission third.
      manifest.default_permission = sill::PermissionSet{
          "default",
          "",
          {"allow-version", "allow-name", kShellVersionPermission, "allow-identifier", "allow-bundle-type",
           "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}};
    } else {
      manifest.default_permission = default_set(plugin.default_set);
    }
    // ask and confirm both map onto the single message command, allowing or denying it.
    if (plugin.plugin == "dialog") {
      // ask and confirm are message dialogs with other buttons.
      for (const std::string_view kind : {"ask", "confirm"}) {
        const std::string id(kind);
        manifest.permissions["allow-" + id] = sill::Permission{"allow-" + id, {"message"}, {}, {}, {}, {}, {}};
        manifest.permissions["deny-" + id] = sill::Permission{"deny-" + id, {}, {"message"}, {}, {}, {}, {}};
      }
    }
    manifests.emplace(manifest.name, std::move(manifest));

    // Captures the current row by reference; it is called only inside this iteration, while that
    // row is live.
    const auto add_allowed = [&](std::string_view command) {
      sill::ResolvedCommand entry;
      entry.windows = {std::string(kMainWindowLabel)};
      entry.context = sill::LocalOrigin{};
      // Only shell execute carries scope 1; every other entry leaves scope_id at its default.
      if (plugin.plugin == "shell" && command == "execute") entry.scope_id = 1;
      // Keys look like "plugin:window|title"; push_back means a command added twice would hold two
      // entries.
      resolved.allowed_commands["plugin:" + std::string(plugin.plugin) + "|" + std::string(command)].push_back(
          std::move(entry));
    };
    // Across the eleven rows this adds 95 allowed commands, and the line after adds the
    // shell-version one, 96 in all.
    for (const auto command : plugin.allowed) add_allowed(command);
    if (plugin.plugin == "app") add_allowed(kShellVersionCommand);
  }
  // Registers scope 1 with the sidecar map as its only first-list value and an empty second list.
  resolved.command_scope.emplace(1, sill::ResolvedScope{{sidecar_scope()}, {}});
  return CommandAllowlist(std::move(manifests), std::move(resolved), false);
}

}  // namespace pagefold::app
