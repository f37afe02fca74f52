/*
 * Assembles the shell's start-up context from compile-time constants: a config holding the main
 * window, the content security policy, the development server address and bundle icons, then
 * package information from the parsed version, the 32 x 32 icon, the command allowlist and the
 * embedded assets passed in. The two parse steps throw std::runtime_error carrying the parser's
 * error text, and nothing else is checked at run time.
 */
#include "app_context.hpp"

#include <stdexcept>

namespace pagefold::app {

namespace {

// Our bridge is a web-view message handler, which connect-src does not govern; ipc: and
// the loopback origin are the sources the bridge is named by.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'self'; frame-ancestors 'none'";

// The bytes come from a generated include; the static_assert below stops the build unless there
// are exactly 32 * 32 * 4 = 4096 of them.
alignas(16) constexpr std::uint8_t kWindowIcon[] = {
#include "window_icon_rgba.inc"
};
static_assert(sizeof kWindowIcon == 32 * 32 * 4);

// The label must equal kMainWindowLabel, since every resolved command is bound to that window
// label alone.
sill::WindowConfig main_window() {
  sill::WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 960;
  w.height = 760;
  w.min_width = 720;
  w.min_height = 560;
  w.center = true;
  return w;
}

}  // namespace

// Exported under the header's name so the policy text sits in one place.
const std::string_view kContentSecurityPolicy = kPolicy;

std::span<const std::uint8_t> window_icon_rgba() { return kWindowIcon; }

AppContext assemble_context(sill::EmbeddedAssets assets) {
  sill::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kAppVersion);
  config.identifier = std::string(kAppIdentifier);
  config.windows.push_back(main_window());

  config.security.csp = std::string(kContentSecurityPolicy);

  auto dev_url = sill::parse_url(kDevServerUrl);
  // A failed parse throws before any config is handed out.
  if (!dev_url) throw std::runtime_error("the development server address does not parse: " + dev_url.error());
  config.build.frontend_dist = "../dist";
  config.build.dev_url = std::move(*dev_url);
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  auto version = sill::parse_semver(kAppVersion);
  if (!version) throw std::runtime_error("the app version does not parse: " + version.error());
  sill::PackageInfo package{std::string(kProductName), std::move(*version), "Brassmoor",
                            "The standalone desktop shell of Pagefold, by Brassmoor.", "pagefold-gui"};

  // Rebuilt on each call; the result moves into the context.
  CommandAllowlist allowlist = build_command_allowlist();

  return AppContext{std::move(config),    std::move(package),
                    std::nullopt,         sill::Icon{kWindowIcon, 32, 32},
                    std::move(allowlist), assets,
                    std::nullopt};
}

}  // namespace pagefold::app
