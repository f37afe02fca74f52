// The never-overwrite writer: every output file of the engine goes through it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "os_error.hpp"

namespace pagefold {

// Reserves the wanted name or the first free numbered alternative, writes a temporary
// file beside it, syncs it and renames it into place. Returns the path written.
std::expected<std::filesystem::path, OsError> write_beside_never_over(const std::filesystem::path& wanted,
                                                                      std::span<const std::byte> content,
                                                                      bool is_export);

// Per-thread registry of the export files written during the current run.
void record_emitted_output(const std::filesystem::path& path);
void clear_emitted_outputs();
std::vector<std::filesystem::path> snapshot_emitted_outputs();

}  // namespace pagefold
