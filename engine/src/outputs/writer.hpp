// The never-overwrite writer: every output file of the engine goes through it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pagefold/system/os_error.hpp"

namespace pagefold {

// Writes the content under the wanted name or the first free numbered alternative, never
// over anything: as a file without a name, synced, then linked under the first free name;
// or, where the folder cannot hold such a file, by reserving the name empty, writing a
// temporary file beside it, syncing it and renaming it into place. Returns the path written.
std::expected<std::filesystem::path, OsError> write_beside_never_over(const std::filesystem::path& wanted,
                                                                      std::span<const std::byte> content,
                                                                      bool is_export);

// Per-thread registry of the export files written during the current run. The snapshot is
// the thread's list itself, as it stands until the next write or clearing on this thread.
void record_emitted_output(const std::filesystem::path& path);
void clear_emitted_outputs();
const std::vector<std::string>& snapshot_emitted_outputs();

// A file name cut at its last dot: "archive.tar.gz" -> {"archive.tar", ".gz"}. A leading
// dot is part of the stem (".profile" has no extension); a trailing dot is the extension ".".
struct FileNameParts {
  std::string_view stem;
  std::string_view ext;  // with its dot, or empty
};
FileNameParts split_file_name(std::string_view name) noexcept;

// The n-th candidate name (n >= 2) for `name`: "stem (n).ext", with bytes that are not
// valid UTF-8 shown as U+FFFD.
std::string numbered_alternative(std::string_view name, unsigned n);

}  // namespace pagefold
