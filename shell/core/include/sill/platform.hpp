// The few things the shell asks of the operating system outside its window.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace sill {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the password
// database's home when HOME is unset), joined with the identifier. Nothing is created.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);
std::expected<std::filesystem::path, std::string> app_data_dir_from(std::string_view identifier,
                                                                    const char* xdg_data_home, const char* home);
// The same for the per-user cache folder: $XDG_CACHE_HOME, else $HOME/.cache.
std::expected<std::filesystem::path, std::string> app_cache_dir(std::string_view identifier);
std::expected<std::filesystem::path, std::string> app_cache_dir_from(std::string_view identifier,
                                                                     const char* xdg_cache_home, const char* home);

// Where the web view keeps what it stores: "webview" in the app's data folder, and the app's
// cache folder. Nothing is created.
struct WebStorage {
  std::filesystem::path data;
  std::filesystem::path cache;
};
std::expected<WebStorage, std::string> web_storage(std::string_view identifier);
// Makes both folders private (made when missing, as make_private_folder does) and everything
// already in them the user's alone (as make_private_tree does). The web view creates its
// files with the process's umask, so this is done again once it has made them.
std::error_code make_web_storage_private(const WebStorage& storage);

// Makes `folder` private to the user: when missing it is created, with any missing parents,
// each one 0700 as the XDG rules ask of the folders an app creates; a folder the user owns
// is then set to 0700 whether it was just made or already there, whatever the umask. Parents
// that already exist, and a folder someone else owns, are left as they are. Fails when the
// path cannot be created or is not a folder.
std::error_code make_private_folder(const std::filesystem::path& folder);

// Gives `folder` and every folder below it mode 0700 and every regular file below it 0600,
// without following symbolic links; other kinds of entries are left alone. The walk goes on
// past a failure and answers the first one.
std::error_code make_private_tree(const std::filesystem::path& folder);

// Starts the desktop's folder viewer (xdg-open) on the path without a shell and without
// waiting for it. A path beginning with '-' is passed as "./" + path so it is never read as
// an option.
std::error_code start_folder_viewer(std::string_view path);
// The argument list the viewer is started with, for that path.
std::string folder_viewer_argument(std::string_view path);
inline constexpr std::string_view kFolderViewer = "xdg-open";

// A file-name pattern for an extension that ignores case: "one" gives "*.[oO][nN][eE]";
// "*" (or an empty extension) matches every file.
std::string extension_glob(std::string_view extension);

}  // namespace sill
