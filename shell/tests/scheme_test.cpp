/*
 * Checks the app scheme: which URIs a window may show, how start URLs are built, and how requests
 * are answered from embedded, compressed files.
 */
#include "sill/scheme.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brotli_streams.hpp"

namespace sill {
namespace {

TEST(Scheme, WindowsOpenAndStayOnTheAppsOwnPages) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"about:blank", true},
      {std::nullopt, false},
      {"", false},
      {"https://example.com/", false},
      {"app://localhost.example.com/", false},
      {"file:///etc/passwd", false},
      {"about:blank#x", false},
  };
  for (const auto& [uri, shown] : cases) EXPECT_EQ(window_may_show(uri), shown) << uri.value_or("(none)");

  // Relative paths get the app origin prefixed, full app URLs are kept, and an empty path yields
  // the root.
  EXPECT_EQ(window_start_url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(window_start_url("app://localhost/other.html"), "app://localhost/other.html");
  EXPECT_EQ(window_start_url(""), "app://localhost/");
}

TEST(Scheme, ServesEmbeddedFilesOnlyOnTheAppsOrigin) {
  // Files are stored compressed and expected back decompressed.
  const auto page = compress("<!doctype html><p>hi</p>");
  const auto plain = compress("<!doctype html>");
  const auto script = compress("export {};");
  const EmbeddedFile files[] = {{"/index.html", page}, {"/plain.html", plain}, {"/assets/app.js", script}};
  const std::string_view index_hashes[] = {"'sha256-AAA='"};
  const PageScriptHashes page_hashes[] = {{"/index.html", index_hashes}};
  const EmbeddedAssets assets{files, {}, page_hashes};
  const std::string_view policy = "default-src 'self'";

  struct Case {
    std::string_view uri;
    std::optional<std::string_view> path;
    int status;
    std::string_view type;
    std::string_view body;
    std::optional<std::string_view> policy;
  };
  // HTML with listed hashes gets a script-src clause appended to the policy, other HTML the policy
  // unchanged, other types none. A missing file, an absent path, or any host but localhost answers
  // 404 with an empty body.
  const Case cases[] = {
      {"app://localhost/index.html", "/index.html", 200, "text/html", "<!doctype html><p>hi</p>",
       "default-src 'self'; script-src 'sha256-AAA='"},
      {"app://localhost/plain.html", "/plain.html", 200, "text/html", "<!doctype html>", policy},
      {"app://localhost/assets/app.js", "/assets/app.js", 200, "text/javascript", "export {};", std::nullopt},
      {"app://localhost/missing.html", "/missing.html", 404, "text/plain", "", std::nullopt},
      {"app://localhost/", std::nullopt, 404, "text/plain", "", std::nullopt},
      {"app://elsewhere/index.html", "/index.html", 404, "text/plain", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const SchemeResponse r = answer_app_request(assets, policy, c.uri, c.path);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.uri;
    EXPECT_EQ(r.policy, c.policy) << c.uri;
  }
}

}  // namespace
}  // namespace sill
