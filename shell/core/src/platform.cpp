#include "sill/platform.hpp"

#include <pwd.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace sill {

std::expected<std::filesystem::path, std::string> app_data_dir_from(std::string_view identifier,
                                                                    const char* xdg_data_home, const char* home) {
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." || identifier == "..")
    return std::unexpected("the app identifier \"" + std::string(identifier) + "\" cannot name a folder");
  std::filesystem::path base;
  // Relative values are invalid by the XDG rules and are ignored.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("could not determine the user's data folder: no home folder is set"));
  }
  return base / std::string(identifier);
}

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  const char* home = std::getenv("HOME");
  std::string from_passwd;
  if (home == nullptr || home[0] != '/') {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      from_passwd = found->pw_dir;
      home = from_passwd.c_str();
    }
  }
  return app_data_dir_from(identifier, std::getenv("XDG_DATA_HOME"), home);
}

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

std::string folder_viewer_argument(std::string_view path) {
  return path.starts_with('-') ? "./" + std::string(path) : std::string(path);
}

std::error_code start_folder_viewer(std::string_view path) {
  std::string program(kFolderViewer);
  std::string argument = folder_viewer_argument(path);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return {rc, std::generic_category()};
  // Nobody waits for the viewer; a detached reaper keeps it from lingering as a zombie.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace sill
