// Reading the files the commands look at: the user's chosen section and the files of the
// app's own working folder. Whatever the name turns out to be when it is opened (a FIFO or
// a device put in the file's place after it was looked at), the caller is never held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace pagefold::app {

// Hands the file's bytes to `piece`, in order, in pieces of at most 65,536 bytes: at most as
// many bytes as the file held when it was opened, so a file that grows meanwhile cannot
// keep the reader going. Opening never blocks, and what was opened must be a regular file
// (EISDIR for a folder, EINVAL for anything else). A file longer than `max_bytes` when
// opened gives EFBIG before anything is read; `piece` answering false stops the read with
// ECANCELED. `sized`, when given, learns the file's size before the first piece.
std::expected<void, std::error_code> read_in_pieces(const std::filesystem::path& path, std::size_t max_bytes,
                                                    const std::function<bool(std::string_view)>& piece,
                                                    const std::function<void(std::size_t)>& sized = {});

// All bytes of the file, read as above, into a string whose capacity is `capacity` of the
// file's size (the size itself when not given); the error's code on any failure.
std::expected<std::string, std::error_code> read_whole_file(
    const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX,
    const std::function<std::size_t(std::size_t)>& capacity = {});

// The path's bytes as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace pagefold::app
