/*
 * Finds per-user data and cache folders by the XDG rules, creates them readable only by their
 * owner, tightens the modes of everything already inside them, builds case-insensitive file
 * patterns and starts a folder viewer. make_web_storage_private creates each storage folder and
 * then walks its tree through open descriptors without following links. Along the way it keeps the
 * first error and carries on.
 */
#include "sill/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace sill {

namespace {

// `fallback` below the home folder when the XDG variable is unset or relative (the XDG rules
// call a relative value invalid), joined with the identifier.
std::expected<std::filesystem::path, std::string> user_folder(std::string_view identifier, const char* xdg_value,
                                                              const char* home, std::string_view fallback) {
  // Rejects an identifier that is empty, contains '/', or is "." or "..", so the result stays
  // exactly one level below the base.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." || identifier == "..")
    return std::unexpected("the app identifier \"" + std::string(identifier) + "\" cannot name a folder");
  std::filesystem::path base;
  // For example, with the XDG variable unset, home "/home/u" and identifier "org.x", the data
  // folder is "/home/u/.local/share/org.x".
  if (xdg_value != nullptr && xdg_value[0] == '/') {
    base = xdg_value;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / fallback;
  } else {
    return std::unexpected(std::string("could not determine the user's data folder: no home folder is set"));
  }
  return base / std::string(identifier);
}

// $HOME, else the password database's home.
std::string home_folder() {
  // HOME is used only when absolute; otherwise the password database is read through a 16 KiB
  // buffer. An empty result makes user_folder report that no home folder is set.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir_from(std::string_view identifier,
                                                                    const char* xdg_data_home, const char* home) {
  return user_folder(identifier, xdg_data_home, home, ".local/share");
}

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  // The string returned by home_folder lives until the end of this full expression, so its c_str
  // stays valid for the call.
  return app_data_dir_from(identifier, std::getenv("XDG_DATA_HOME"), home_folder().c_str());
}

std::expected<std::filesystem::path, std::string> app_cache_dir_from(std::string_view identifier,
                                                                     const char* xdg_cache_home, const char* home) {
  return user_folder(identifier, xdg_cache_home, home, ".cache");
}

std::expected<std::filesystem::path, std::string> app_cache_dir(std::string_view identifier) {
  return app_cache_dir_from(identifier, std::getenv("XDG_CACHE_HOME"), home_folder().c_str());
}

// Web data goes into a "webview" subfolder of the data folder, while the cache uses the app's
// cache folder itself; the first failure is returned.
std::expected<WebStorage, std::string> web_storage(std::string_view identifier) {
  auto data = app_data_dir(identifier);
  if (!data) return std::unexpected(data.error());
  auto cache = app_cache_dir(identifier);
  if (!cache) return std::unexpected(cache.error());
  return WebStorage{*data / "webview", *cache};
}

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;
// The app's own folders are a few levels deep; a deeper tree is not walked further.
constexpr int kMaxTreeDepth = 64;

std::error_code last_error() { return {errno, std::generic_category()}; }

void keep_first(std::error_code& first, std::error_code next) {
  if (!first) first = next;
}

// `name` inside the open folder `dir`, already known (without following links) to be of the
// kind `st` describes, gets `mode` unless it has it already.
std::error_code set_mode_at(int dir, const char* name, const struct stat& st, mode_t mode) {
  // Compares all twelve permission bits, so setuid, setgid or sticky bits also cause a change.
  if ((st.st_mode & 07777) == mode) return {};
  return ::fchmodat(dir, name, mode, 0) == 0 ? std::error_code{} : last_error();
}

// The entries of the open folder `dir` (which it closes), their folders walked in turn.
std::error_code tighten_entries(int dir, int depth) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    const auto ec = last_error();
    ::close(dir);
    return ec;
  }
  std::error_code first;
  for (;;) {
    errno = 0;  // readdir tells its end from a failure only through errno
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a symbolic link reports itself, so it is neither regular nor a
    // folder and is left alone, as are other kinds of entry.
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      keep_first(first, last_error());
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      keep_first(first, set_mode_at(dir, entry->d_name, st, kPrivateFile));
    } else if (S_ISDIR(st.st_mode)) {
      // Opened after its mode is set: a folder made under a umask of 0777 cannot be read before.
      keep_first(first, set_mode_at(dir, entry->d_name, st, kPrivateFolder));
      // Beyond the depth limit, the folder's own mode is still set, but its contents are skipped
      // and filename_too_long is recorded.
      if (depth >= kMaxTreeDepth) {
        keep_first(first, std::make_error_code(std::errc::filename_too_long));
        continue;
      }
      // O_NOFOLLOW makes the open fail if the entry has become a link since the fstatat call.
      const int sub = ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0)
        keep_first(first, last_error());
      else
        keep_first(first, tighten_entries(sub, depth + 1));
    }
  }
  // After the loop, errno is non-zero only if readdir failed rather than reached the end.
  if (errno != 0) keep_first(first, last_error());
  ::closedir(listing);
  return first;
}

}  // namespace

// Creates each path prefix in turn and leaves prefixes that already exist untouched. A folder it
// creates gets chmod because mkdir's mode passes through the umask. The final folder must be a
// folder, and its mode is changed only when the effective user owns it.
std::error_code make_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), kPrivateFolder) == 0) {
      // The umask may have taken bits that the folder's owner needs.
      if (::chmod(partial.c_str(), kPrivateFolder) != 0) return last_error();
    } else if (errno != EEXIST) {
      return last_error();
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == kPrivateFolder) return {};
  return ::chmod(folder.c_str(), kPrivateFolder) == 0 ? std::error_code{} : last_error();
}

// Opens the folder itself without following a link and sets it to 0700. The descriptor then passes
// to tighten_entries, which closes it, with its entries counted as depth 1.
std::error_code make_private_tree(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return last_error();
  std::error_code first;
  if (::fchmod(dir, kPrivateFolder) != 0) first = last_error();
  keep_first(first, tighten_entries(dir, 1));
  return first;
}

// The tree is walked only when the folder was created or already suitable; the first error over
// both folders is returned.
std::error_code make_web_storage_private(const WebStorage& storage) {
  std::error_code first;
  for (const auto& folder : {storage.data, storage.cache}) {
    if (const auto made = make_private_folder(folder)) {
      keep_first(first, made);
      continue;
    }
    keep_first(first, make_private_tree(folder));
  }
  return first;
}

// Leading dots are stripped, and "" or "*" match everything. Letters become bracket pairs and glob
// metacharacters are bracketed, so ".Tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string extension_glob(std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  if (extension.empty() || extension == "*") return "*";
  std::string out = "*.";
  for (const char c : extension) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (lower != upper) {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// A leading '-' is prefixed with "./" so the viewer cannot read the path as an option: "-x"
// becomes "./-x".
std::string folder_viewer_argument(std::string_view path) {
  return path.starts_with('-') ? "./" + std::string(path) : std::string(path);
}

std::error_code start_folder_viewer(std::string_view path) {
  std::string program(kFolderViewer);
  std::string argument = folder_viewer_argument(path);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH, and its non-zero return is the error number itself, not errno.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return {rc, std::generic_category()};
  // Nobody waits for the viewer; a detached reaper keeps it from lingering as a zombie.
  std::thread([pid] {
    // waitpid is retried only when interrupted by a signal.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace sill
