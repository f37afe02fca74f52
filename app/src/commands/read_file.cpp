/*
 * Opens the file once without blocking, then judges everything on that open descriptor: it must be
 * a regular file no larger than the cap, and its bytes go to a callback in bounded pieces.
 * read_whole_file gathers those pieces into one string, reserving once when the size is known, and
 * path_text turns a path's bytes into valid UTF-8 for showing.
 */
#include "read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pagefold/system/unique_fd.hpp"
#include "pagefold/text/unicode.hpp"

namespace pagefold::app {

namespace {

// This is both the buffer's largest size and the most one read asks for. A 200,000-byte file is
// read as three pieces of 65,536 and a last piece of 3,392.
constexpr std::size_t kPiece = 65536;

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

}  // namespace

std::expected<void, std::error_code> read_in_pieces(const std::filesystem::path& path, std::size_t max_bytes,
                                                    const std::function<bool(std::string_view)>& piece,
                                                    const std::function<void(std::size_t)>& sized) {
  // Non-blocking, so that opening a FIFO without a writer returns at once; the kind of
  // file is then judged on what was opened, not on the name looked at earlier.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.ok()) return std::unexpected(errno_code(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_code(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_code(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_code(EINVAL));
  // A regular file reads the usual way on every file system.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno_code(errno));

  // A negative size is taken as 0, so such a file passes any cap and nothing is read.
  const auto size = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
  if (size > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  if (sized) sized(static_cast<std::size_t>(size));
  // The buffer is never larger than the file, so an empty file gets an empty buffer and the loop
  // below does not run.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kPiece)));
  // `left` counts down from the size seen at open, so bytes added later are never read. A short
  // read just goes round again for the rest.
  for (std::uintmax_t left = size; left > 0;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), static_cast<std::size_t>(std::min<std::uintmax_t>(left, kPiece)));
    if (n < 0) {
      // A read cut short by a signal is asked for again instead of failing.
      if (errno == EINTR) continue;
      return std::unexpected(errno_code(errno));
    }
    if (n == 0) break;  // shrunk since it was opened
    left -= static_cast<std::uintmax_t>(n);
    if (!piece(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                            const std::function<std::size_t(std::size_t)>& capacity) {
  std::string data;
  auto read = read_in_pieces(
      path, max_bytes,
      [&](std::string_view piece) {
        data.append(piece);
        return true;
      },
      [&](std::size_t size) { data.reserve(capacity ? capacity(size) : size); });
  // On any failure the bytes gathered so far are dropped and only the code is passed on.
  if (!read) return std::unexpected(read.error());
  return data;
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

}  // namespace pagefold::app
