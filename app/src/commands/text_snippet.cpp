/*
 * Returns the start of a text file, but only one that resolves to a place inside the app data
 * folder and holds valid UTF-8. Each failure becomes a message for the user.
 */
#include <system_error>

#include "commands.hpp"
#include "pagefold/text/unicode.hpp"
#include "read_file.hpp"

namespace pagefold::app {

std::expected<std::string, std::string> read_text_snippet(const CommandContext& ctx, const std::string& path,
                                                          std::uint64_t max_chars) {
  namespace fs = std::filesystem;
  static constexpr std::string_view kFolderError = "Could not resolve the app folder: ";
  static constexpr std::string_view kReadError = "Could not read the recovered text: ";

  auto folder = ctx.app_data_dir();
  if (!folder) return std::unexpected(std::string(kFolderError) + folder.error());

  // The file is looked at before the folder, so a missing file reads as unreadable text
  // even before any run has created the folder.
  std::error_code ec;
  const fs::path target = path.empty() ? fs::path() : fs::canonical(path, ec);
  // An empty path is not resolved. It gets the same no-such-file error a missing file would.
  if (path.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return std::unexpected(std::string(kReadError) + ec.message());

  const fs::path root = fs::canonical(*folder, ec);
  if (ec) return std::unexpected(std::string(kFolderError) + ec.message());

  // Both sides are canonical, so links or ".." in the request cannot reach outside. The folder
  // itself also passes here, and then fails in reading with EISDIR.
  if (!lies_within(target, root))
    return std::unexpected(std::string("Only files the preview itself produced can be read."));

  auto text = read_whole_file(target);
  if (!text) return std::unexpected(std::string(kReadError) + text.error().message());
  if (!is_valid_utf8(*text)) {
    return std::unexpected(std::string(kReadError) + std::make_error_code(std::errc::illegal_byte_sequence).message());
  }
  // A limit above SIZE_MAX is cut down to SIZE_MAX before it goes to take_scalars.
  const std::size_t limit = max_chars > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(max_chars);
  return std::string(take_scalars(*text, limit));
}

}  // namespace pagefold::app
