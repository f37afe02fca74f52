#include "outputs/writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "pagefold/system/unique_fd.hpp"
#include "pagefold/text/unicode.hpp"
#include "run/stop_signals.hpp"

namespace pagefold {

namespace {

constexpr unsigned kMaxCandidates = 999;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr mode_t kCreateMode = 0666;
// A write of a regular file goes on to its end whatever signal comes; in pieces of this
// size a stop is handled promptly however large the file.
constexpr std::size_t kWriteStep = std::size_t{8} << 20;

// Plain strings: a path object keeps a list of its components beside its text, which for
// 100,000 page files is tens of megabytes.
thread_local std::vector<std::string> emitted_outputs;

int open_exclusive(const std::filesystem::path& p) noexcept {
  int fd;
  do {
    fd = ::open(p.c_str(), kCreateFlags, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 0 on success, else the errno of the failure.
int write_all(int fd, std::span<const std::byte> content) noexcept {
  const std::byte* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, std::min(left, kWriteStep));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_to_device(int fd) noexcept {
  // fsync on Linux pushes the data through the drive's write cache, as F_FULLFSYNC does on macOS.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::filesystem::path folder_of(const std::filesystem::path& wanted) {
  return wanted.has_parent_path() ? wanted.parent_path() : std::filesystem::path(".");
}

std::expected<std::filesystem::path, OsError> all_taken(const std::filesystem::path& wanted) {
  return std::unexpected(OsError{std::make_error_code(std::errc::file_exists),
                                 to_valid_utf8(wanted.native()) +
                                     " and 998 numbered alternatives all already exist \u2014 nothing was written, "
                                     "and nothing of yours was changed. Please choose an emptier folder."});
}

std::expected<std::filesystem::path, OsError> reserve(const std::filesystem::path& wanted) {
  const std::filesystem::path folder = folder_of(wanted);
  const std::string name = wanted.filename().native();
  for (unsigned n = 1; n <= kMaxCandidates; ++n) {
    std::filesystem::path candidate = n == 1 ? wanted : folder / numbered_alternative(name, n);
    int fd = -1, err = 0;
    {
      const stop::Transition made;
      fd = open_exclusive(candidate);
      if (fd >= 0)
        stop::hold(stop::Held::Placeholder, candidate);
      else
        err = errno;
    }
    if (fd >= 0) {
      ::close(fd);  // stays behind, empty, holding the name
      return candidate;
    }
    if (err != EEXIST) return std::unexpected(OsError::from_errno(err));
  }
  return all_taken(wanted);
}

// Fills the reserved (empty) name through a private temporary file. On failure nothing of
// this call is left: neither the temporary file nor the placeholder. A stop may come at any
// moment but inside the transitions: until the rename both names are this call's to take
// back, and after it the file is finished.
int fill_reserved(const std::filesystem::path& reserved, std::span<const std::byte> content) {
  std::filesystem::path temp = reserved;
  temp += ".part-" + std::to_string(::getpid());
  UniqueFd fd;
  int err = 0;
  {
    const stop::Transition made;
    fd = UniqueFd(open_exclusive(temp));
    if (fd.ok())
      stop::hold(stop::Held::Part, temp);
    else
      err = errno;
  }
  if (err == 0) err = write_all(fd.get(), content);
  if (err == 0) err = sync_to_device(fd.get());
  if (err == 0) {
    const stop::Transition finished;
    if (::rename(temp.c_str(), reserved.c_str()) == 0) {
      stop::let_go(stop::Held::Part);
      stop::let_go(stop::Held::Placeholder);
    } else {
      err = errno;
    }
  }
  fd.close();
  if (err != 0) {
    const stop::Transition taken_back;
    // An existing temporary of that name belongs to someone else.
    if (err != EEXIST) ::unlink(temp.c_str());
    ::unlink(reserved.c_str());
    stop::let_go(stop::Held::Part);
    stop::let_go(stop::Held::Placeholder);
  }
  return err;
}

// Where the file system allows it, the content is written into a file without a name in
// the folder and given its name only once it is whole and synced: no name is ever held
// empty, and a write that fails, is stopped, or meets a folder that no longer takes
// changes leaves nothing behind at all. Answers nothing when the folder cannot hold such a
// file, and the placeholder's way is taken instead.
std::optional<std::expected<std::filesystem::path, OsError>> write_unnamed(const std::filesystem::path& wanted,
                                                                           std::span<const std::byte> content) {
  // Naming it goes through the descriptor's entry in /proc.
  if (::access("/proc/self/fd", F_OK) != 0) return std::nullopt;
  int opened;
  do {
    opened = ::open(folder_of(wanted).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kCreateMode);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) return std::nullopt;
  if (opened < 0) return std::unexpected(OsError::last());
  const UniqueFd fd(opened);
  int err = write_all(fd.get(), content);
  if (err == 0) err = sync_to_device(fd.get());
  if (err != 0) return std::unexpected(OsError::from_errno(err));

  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  const std::filesystem::path folder = folder_of(wanted);
  const std::string name = wanted.filename().native();
  for (unsigned n = 1; n <= kMaxCandidates; ++n) {
    std::filesystem::path candidate = n == 1 ? wanted : folder / numbered_alternative(name, n);
    // Fails if anything of that name exists: the name and the whole content arrive together.
    if (::linkat(AT_FDCWD, self, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return candidate;
    if (errno != EEXIST) return std::unexpected(OsError::last());
  }
  return all_taken(wanted);
}

}  // namespace

FileNameParts split_file_name(std::string_view name) noexcept {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string numbered_alternative(std::string_view name, unsigned n) {
  const auto [stem, ext] = split_file_name(name);
  return to_valid_utf8(stem) + " (" + std::to_string(n) + ")" + to_valid_utf8(ext);
}

std::expected<std::filesystem::path, OsError> write_beside_never_over(const std::filesystem::path& wanted,
                                                                      std::span<const std::byte> content,
                                                                      bool is_export) {
  auto written = write_unnamed(wanted, content);
  if (!written) {
    written = reserve(wanted);
    if (!*written) return *written;
    if (const int err = fill_reserved(**written, content); err != 0) return std::unexpected(OsError::from_errno(err));
  }
  if (*written && is_export) record_emitted_output(**written);
  return std::move(*written);
}

void record_emitted_output(const std::filesystem::path& path) { emitted_outputs.push_back(path.native()); }

void clear_emitted_outputs() { emitted_outputs.clear(); }

const std::vector<std::string>& snapshot_emitted_outputs() { return emitted_outputs; }

}  // namespace pagefold
