/*
 * Decides which URLs count as the app's own pages and answers app-origin requests from the
 * embedded assets. answer_app_request leaves the response at its defaults for foreign URIs or
 * unknown paths. Otherwise it fills in a 200 status, a content type and the body, and for HTML a
 * policy carrying the page's script hashes.
 */
#include "sill/scheme.hpp"

namespace sill {

bool is_local_page(std::string_view uri) { return uri.starts_with(kOrigin); }

std::string window_start_url(std::string_view configured) {
  // A configured "index.html" becomes kOrigin followed by "index.html", while a URL already under
  // kOrigin is kept as is.
  return is_local_page(configured) ? std::string(configured) : std::string(kOrigin) + std::string(configured);
}

bool window_may_show(std::optional<std::string_view> uri) {
  // An absent URI is refused; only app pages and about:blank may show.
  return uri && (is_local_page(*uri) || *uri == "about:blank");
}

SchemeResponse answer_app_request(const EmbeddedAssets& assets, std::string_view html_policy, std::string_view uri,
                                  std::optional<std::string_view> path) {
  SchemeResponse response;
  std::optional<std::vector<std::uint8_t>> file;
  if (is_local_page(uri) && path) file = assets.get(*path);
  // Requests outside the origin, without a path, or for files not embedded get the default
  // response.
  if (!file) return response;
  response.status = 200;
  response.content_type = content_type_for(*path);
  response.body = std::move(*file);
  // Each page's own inline scripts are allowed by their hashes, and only on that page.
  if (response.content_type == "text/html")
    response.policy = policy_with_script_sources(html_policy, assets.script_hashes_for(*path));
  return response;
}

}  // namespace sill
