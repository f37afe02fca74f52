// What an app tells the shell about itself: identity, windows, security, build and bundle
// settings, package information and icons, put together once into a Context.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sill/acl.hpp"
#include "sill/assets.hpp"

namespace sill {

// The shell's own name and version, as the app plug-in reports them.
inline constexpr std::string_view kShellName = "sill";
inline constexpr std::string_view kShellVersion = "0.1.0";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release part
  std::string build;  // empty: no build metadata
};
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// An absolute URL with an authority, e.g. "http://localhost:5173/".
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // begins with "/"
};
std::expected<Url, std::string> parse_url(std::string_view text);

enum class TitleBarStyle { visible, transparent, overlay };
enum class Theme { light, dark };

// Sizes are logical pixels. Defaults are the shell's own.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "app";
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  std::optional<Theme> theme;  // none: follow the system
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
  std::optional<std::string> background_color;
  std::optional<std::string> data_directory;
  std::optional<std::string> proxy_url;
  std::optional<std::string> parent;
};

enum class PatternKind { brownfield, isolation };

struct SecurityConfig {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  PatternKind pattern = PatternKind::brownfield;  // brownfield: no isolating frame
  bool asset_protocol_enabled = false;
  std::vector<std::pair<std::string, std::string>> headers;
  bool dangerous_disable_csp_modification = false;
};

struct BuildConfig {
  std::string frontend_dist;
  std::optional<Url> dev_url;
};

struct BundleConfig {
  bool active = false;
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;  // sidecar programs shipped beside the executable
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins;  // plug-in name -> JSON settings
  bool with_global_api = false;
  bool tray_icon = false;
  bool macos_private_api = false;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Borrowed RGBA pixels, 4 bytes each, rows from the top.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Context {
  AppConfig config;
  PackageInfo package_info;
  std::optional<Icon> app_icon;
  Icon default_window_icon;
  RuntimeAuthority authority;
  EmbeddedAssets assets;
  std::optional<std::string> global_api_script;
};

}  // namespace sill
