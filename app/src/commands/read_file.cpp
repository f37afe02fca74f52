#include "read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pagefold/system/unique_fd.hpp"
#include "pagefold/text/unicode.hpp"

namespace pagefold::app {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.ok()) return std::unexpected(last_error());
  std::string data;
  struct stat st {};
  if (::fstat(f.get(), &st) == 0 && st.st_size > 0)
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - data.size())
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

}  // namespace pagefold::app
