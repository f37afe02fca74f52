/*
 * Opens a folder in the system's file viewer, after refusing a path that is gone or that resolves
 * into the app's preview staging area. reveal_in_folder finds that area under the app data folder,
 * and reveal_in_folder_inner does the checks.
 */
#include <system_error>

#include "commands.hpp"
#include "sill/platform.hpp"

namespace pagefold::app {

std::expected<void, std::string> reveal_in_folder_inner(const std::filesystem::path& working, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An error while looking at the path counts as the folder being gone.
  if (path.empty() || !fs::exists(fs::status(path, ec)) || ec)
    return std::unexpected(std::string("That folder no longer exists."));

  fs::path target = fs::canonical(path, ec);
  // When either path cannot be resolved it is compared as written, component by component.
  if (ec) target = path;
  fs::path guard = fs::canonical(working, ec);
  if (ec) guard = working;
  if (lies_within(target, guard)) {
    return std::unexpected(
        std::string("That's an internal preview area, not an export folder \u2014 there's nothing to open "
                    "there."));
  }

  // Started without a shell and never waited for; a leading dash is passed as ./-...
  if (const auto err = sill::start_folder_viewer(path))
    return std::unexpected("Could not open the folder: " + err.message());
  return {};
}

std::expected<void, std::string> reveal_in_folder(const CommandContext& ctx, const std::string& path) {
  auto folder = ctx.app_data_dir();
  if (!folder) return std::unexpected("Could not resolve the app folder: " + folder.error());
  return reveal_in_folder_inner(*folder / "preview-staging", path);
}

}  // namespace pagefold::app
