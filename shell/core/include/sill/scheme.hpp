// The app's own origin, app://localhost/: what it serves from the embedded files and what a
// window may show. Only pages from here reach the shell's commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sill/assets.hpp"

namespace sill {

inline constexpr std::string_view kOrigin = "app://localhost/";

bool is_local_page(std::string_view uri);

// Where a window opens: a configured URL on the app's origin, or a path relative to it.
std::string window_start_url(std::string_view configured);

// A window shows the app's own pages and blank pages, in every frame, and nothing else.
bool window_may_show(std::optional<std::string_view> uri);

struct SchemeResponse {
  int status = 404;
  std::string_view content_type = "text/plain";
  std::vector<std::uint8_t> body;
  std::optional<std::string> policy;  // the Content-Security-Policy header, for pages
};

// The answer to one request on the app's origin: the embedded file at `path`, or 404.
// `html_policy` is the policy every page gets before its own script hashes are added.
SchemeResponse answer_app_request(const EmbeddedAssets& assets, std::string_view html_policy, std::string_view uri,
                                  std::optional<std::string_view> path);

}  // namespace sill
