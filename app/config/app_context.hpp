// Everything the shell needs to know about Pagefold, compiled in and put together once at
// start-up: identity, the main window, the security policy, build and bundle settings,
// package information, the window icon, the embedded page and the command allowlist.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "allowlist.hpp"
#include "sill/assets.hpp"
#include "sill/config.hpp"

namespace pagefold::app {

using AppContext = sill::Context;

inline constexpr std::string_view kProductName = "Pagefold";
inline constexpr std::string_view kAppVersion = "0.2.11";
inline constexpr std::string_view kAppIdentifier = "com.brassmoor.pagefold";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";

// The one policy for the page, also in the meta element of its index.html.
extern const std::string_view kContentSecurityPolicy;

// 32 x 32 RGBA pixels, the picture of icons/32x32.png.
std::span<const std::uint8_t> window_icon_rgba();

// The front-end files as the build embedded them.
extern const sill::EmbeddedAssets kEmbeddedAssets;

// Throws when a fixed value does not parse; the caller treats that as an abnormal end.
AppContext assemble_context(sill::EmbeddedAssets assets);

}  // namespace pagefold::app
