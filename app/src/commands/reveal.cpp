#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "commands.hpp"

extern char** environ;

namespace pagefold::app {

namespace {

constexpr const char* kFolderViewer = "xdg-open";

// Starts the viewer without a shell and leaves it to run; a detached thread collects its
// exit status so no zombie is left behind, and the caller never waits.
std::error_code start_viewer(const std::string& argument) {
  std::string program = kFolderViewer;
  std::string arg = argument;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, kFolderViewer, nullptr, nullptr, argv, environ);
  if (rc != 0) return {rc, std::generic_category()};
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

std::expected<void, std::string> reveal_in_folder_inner(const std::filesystem::path& working,
                                                        const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (path.empty() || !fs::exists(fs::status(path, ec)) || ec)
    return std::unexpected(std::string("That folder no longer exists."));

  fs::path target = fs::canonical(path, ec);
  if (ec) target = path;
  fs::path guard = fs::canonical(working, ec);
  if (ec) guard = working;
  if (lies_within(target, guard)) {
    return std::unexpected(std::string(
        "That's an internal preview area, not an export folder \u2014 there's nothing to open "
        "there."));
  }

  // A leading dash would be read as an option by the viewer.
  const std::string argument = path.starts_with('-') ? "./" + path : path;
  if (const auto err = start_viewer(argument))
    return std::unexpected("Could not open the folder: " + err.message());
  return {};
}

std::expected<void, std::string> reveal_in_folder(const CommandContext& ctx,
                                                  const std::string& path) {
  auto folder = ctx.app_data_dir();
  if (!folder) return std::unexpected("Could not resolve the app folder: " + folder.error());
  return reveal_in_folder_inner(*folder / "preview-staging", path);
}

}  // namespace pagefold::app
