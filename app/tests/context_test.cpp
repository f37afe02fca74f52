/*
 * Checks the application context assembled from the embedded assets against the values the app
 * ships with: window, security, build, bundle and package settings, the default window icon's
 * pixels, and the embedded front-end files with their script hashes. Every test reads one lazily
 * built context through context(), so assembly runs once per test process and all tests share that
 * result without changing it. One test also reruns the icon script and compares its output byte
 * for byte with the committed files, and it skips when python3 is absent.
 */
#include "app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "sill/ipc.hpp"

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A path that cannot be opened gives an empty string, so a missing
// file compares as empty content rather than failing here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A function-local static is built on the first call, with thread-safe initialisation by the
// language rule, and reused by every later test in the process.
const AppContext& context() {
  static const AppContext built = assemble_context(kEmbeddedAssets);
  return built;
}

TEST(AppContext, IdentityAndTheMainWindow) {
  const auto& c = context().config;
  EXPECT_EQ(c.product_name, "Pagefold");
  EXPECT_EQ(c.version, "0.2.11");
  EXPECT_EQ(c.identifier, "com.brassmoor.pagefold");
  EXPECT_FALSE(c.main_binary_name.has_value());
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pagefold");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 560);
  // The optional position and maximum-size fields must all be empty; one combined check, so a
  // failure does not say which one was set.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center && w.create && w.visible && w.focus && w.resizable && w.maximizable && w.minimizable &&
              w.closable && w.decorations && w.shadow && w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
               w.zoom_hotkeys_enabled || w.incognito);
  EXPECT_EQ(w.title_bar_style, sill::TitleBarStyle::visible);
  EXPECT_FALSE(w.theme || w.devtools || w.user_agent || w.background_color || w.data_directory || w.proxy_url ||
               w.parent);

  // Everything the app does not name keeps the shell's default.
  sill::WindowConfig defaults;
  // Only the fields the app sets are copied onto a default-constructed config, so the comparisons
  // below show that label, resizable and drag-and-drop keep the shell's defaults.
  defaults.url = w.url;
  defaults.title = w.title;
  defaults.width = w.width;
  defaults.height = w.height;
  defaults.min_width = w.min_width;
  defaults.min_height = w.min_height;
  defaults.center = w.center;
  EXPECT_EQ(defaults.label, w.label);
  EXPECT_EQ(defaults.resizable, w.resizable);
  EXPECT_EQ(defaults.drag_drop_enabled, w.drag_drop_enabled);
}

TEST(AppContext, SecurityBuildBundleAndPackage) {
  const auto& c = context().config;
  // The policy is compared as one exact string, so any reordering or spacing change among its
  // directives fails here.
  EXPECT_EQ(c.security.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; "
            "base-uri 'self'; frame-ancestors 'none'");
  EXPECT_FALSE(c.security.dev_csp.has_value());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_EQ(c.security.pattern, sill::PatternKind::brownfield);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.headers.empty());
  EXPECT_FALSE(c.security.dangerous_disable_csp_modification);
  EXPECT_FALSE(c.with_global_api || c.tray_icon || c.macos_private_api);
  EXPECT_TRUE(c.plugins.empty());

  EXPECT_EQ(c.build.frontend_dist, "../dist");
  ASSERT_TRUE(c.build.dev_url.has_value());
  EXPECT_EQ(c.build.dev_url->host, "localhost");
  EXPECT_EQ(c.build.dev_url->port, 5173);
  EXPECT_EQ(c.build.dev_url->path, "/");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(c.bundle.external_bin.empty());

  const auto& p = context().package_info;
  EXPECT_EQ(p.name, "Pagefold");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 2u);
  EXPECT_EQ(p.version.patch, 11u);
  EXPECT_TRUE(p.version.pre.empty() && p.version.build.empty());
  EXPECT_EQ(p.authors, "Brassmoor");
  EXPECT_EQ(p.package_name, "pagefold-gui");
  EXPECT_FALSE(p.description.empty());

  EXPECT_FALSE(context().app_icon.has_value());
  EXPECT_FALSE(context().global_api_script.has_value());
  // A count of the commands the resolved permissions allow; adding or removing any permission
  // changes it.
  EXPECT_EQ(context().authority.resolved().allowed_commands.size(), 96u);
}

TEST(AppContext, AppDataFolderEndsInTheIdentifier) {
  // Only the identifier is filled in. The folder's last component must equal that identifier,
  // whatever base directory the platform supplies.
  const sill::AppHandle app{std::string(kAppIdentifier), "", "", {}};
  const auto dir = app.app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(dir->filename(), "com.brassmoor.pagefold");
}

TEST(WindowIcon, ThirtyTwoSquareRgbaWithRoundedTransparentCorners) {
  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at four bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Same address, not just equal bytes: the context must refer to the compiled-in array, not hold
  // a copy.
  EXPECT_EQ(icon.rgba.data(), window_icon_rgba().data()) << "the context points at the compiled-in pixels";
  // Alpha is the fourth byte of each pixel in rows 32 pixels wide; for example, pixel (16,16) is
  // at (16*32+16)*4+3 = 2115.
  const auto alpha = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
  // Each 8 by 8 corner block is given by its top-left pixel.
  for (const auto& [cx, cy] : {std::pair{0, 0}, {24, 0}, {0, 24}, {24, 24}}) {
    int transparent = 0, partial = 0;
    for (int y = cy; y < cy + 8; ++y)
      for (int x = cx; x < cx + 8; ++x) {
        transparent += alpha(x, y) == 0;
        partial += alpha(x, y) > 0 && alpha(x, y) < 255;
      }
    // Exactly six fully transparent pixels per corner, plus some partly transparent ones that form
    // the smoothed edge.
    EXPECT_EQ(transparent, 6) << cx << "," << cy;
    EXPECT_GT(partial, 0) << "smoothed edge at " << cx << "," << cy;
  }
  // The centre pixel is fully opaque.
  EXPECT_EQ(alpha(16, 16), 255);
}

TEST(Icons, TheScriptRedrawsExactlyTheCommittedFiles) {
  // system returns nonzero when the interpreter cannot be started, so the test skips instead of
  // failing.
  if (std::system("python3 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  // The process id in the name keeps concurrent test runs from writing into the same output
  // folder.
  const fs::path out = fs::temp_directory_path() / ("pagefold-icons-" + std::to_string(::getpid()));
  // Both paths are wrapped in single quotes for the shell; the script writes its files under the
  // given folder, using the same relative names as the committed copies.
  const std::string cmd = "python3 '" PAGEFOLD_APP_SOURCE_DIR "/../scripts/make-icons' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const fs::path committed = PAGEFOLD_APP_SOURCE_DIR "/config";
  for (const char* name : {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico", "window_icon_rgba.inc"})
    EXPECT_EQ(read_file(out / name), read_file(committed / name)) << name;
  fs::remove_all(out);
}

TEST(EmbeddedFiles, EveryKeyDecompressesToTheBuiltFileAndNothingElseAnswers) {
  // The built page folder. Keys are relative paths with forward slashes and a leading slash, so
  // assets/app-x.js becomes "/assets/app-x.js".
  const fs::path page_dir = PAGEFOLD_PAGE_DIR;
  const auto& assets = context().assets;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(entry.path(), page_dir).generic_string();
    const auto got = assets.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(std::string(got->begin(), got->end()), read_file(entry.path())) << key;
  }
  // The embedded set holds no entries beyond the regular files found on disk.
  EXPECT_EQ(assets.files.size(), files);
  ASSERT_TRUE(assets.get("/index.html").has_value());
  // Lookups are exact: there is no root or folder key, no key without the leading slash, no
  // resolving of "..", and no near-miss match.
  for (const char* missing : {"/", "index.html", "/index.htm", "/assets", "/assets/", "/../index.html", "/nope.js"})
    EXPECT_FALSE(assets.get(missing).has_value()) << missing;

  // Only when the folder is the front end's own build output; other page folders skip the count
  // and name checks.
  if (page_dir.filename() == "dist") {
    // The front end's build: the start page and five named assets.
    EXPECT_EQ(files, 6u);
    // An asset name is letters, a dash and a tail of letters, digits, dashes or underscores, with
    // a .js or .css extension.
    const std::regex asset(R"(/assets/[A-Za-z]+-[A-Za-z0-9_-]+\.(js|css))");
    for (const auto& f : assets.files)
      EXPECT_TRUE(f.key == "/index.html" || std::regex_match(std::string(f.key), asset)) << f.key;
  }
}

TEST(EmbeddedFiles, StartPageCarriesThePolicyAndNoInlineScript) {
  const auto page = context().assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(page->begin(), page->end());
  // The start page must carry the policy verbatim inside a content attribute.
  EXPECT_NE(html.find("content=\"" + std::string(kContentSecurityPolicy) + "\""), std::string::npos);
  // An empty hash list for the start page means it has no inline script that the policy would need
  // to allow.
  EXPECT_TRUE(context().assets.script_hashes_for("/index.html").empty());
}

TEST(EmbeddedFiles, GlobalHashesAreThoseOfTheInjectedScripts) {
  const auto& hashes = context().assets.global_script_hashes;
  ASSERT_EQ(hashes.size(), 1u);
  const std::string script = read_file(PAGEFOLD_INJECTED_SCRIPTS);
  // A SHA-256 digest is 32 bytes. Its base64 form is 44 characters plus the terminating zero that
  // EVP_EncodeBlock writes, so 64 bytes is enough.
  unsigned char digest[32];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr), 1);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  // The expected entry is the policy source form, quotes included: 'sha256-' followed by the
  // base64 digest.
  EXPECT_EQ(hashes[0], "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
}

}  // namespace
}  // namespace pagefold::app
