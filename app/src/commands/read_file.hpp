// Reading a whole file for the commands that hand file content to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace pagefold::app {

// All bytes of the file; the error's code on any failure (a folder gives EISDIR). A file
// that turns out longer than `max_bytes` gives EFBIG.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes = SIZE_MAX);

// The path's bytes as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace pagefold::app
