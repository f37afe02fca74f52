#include "run/working_copy.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "pagefold/system/unique_fd.hpp"
#include "pagefold/text/unicode.hpp"
#include "run/stop_signals.hpp"

namespace pagefold {

std::atomic<std::uint64_t> NEXT{0};

namespace fs = std::filesystem;

namespace {

__extension__ using Nanos = unsigned __int128;
// Wide enough for any file time a planted entry may carry.
__extension__ using SignedNanos = __int128;

constexpr SignedNanos kStaleAfterNanos = SignedNanos{3600} * 1'000'000'000;

constexpr std::uint64_t kKernelCopyStep = std::uint64_t{1} << 30;
constexpr std::size_t kReadStep = std::size_t{1} << 20;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string decimal(Nanos v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

SignedNanos as_nanos(const timespec& t) { return SignedNanos{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

fs::path system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp");
}

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// Answers 0 for a regular file, otherwise the error that refuses it.
int regular_file_error(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

// Byte-for-byte copy of a regular file, of the size it had when it was opened (`copied`).
// Anything else is refused, since a device could stream without end: before it is opened,
// as opening some devices has effects of its own, and again on what was opened, in case
// the name changed in between. The source is opened non-blocking so that a FIFO swapped in
// at that moment cannot stall the run.
int copy_regular_file(const fs::path& from, const fs::path& to, std::uint64_t& copied) {
  if (has_nul(from)) return ENOENT;
  struct stat named {};
  if (::stat(from.c_str(), &named) != 0) return errno;
  if (const int refused = regular_file_error(named); refused != 0) return refused;
  const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.ok()) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (const int refused = regular_file_error(st); refused != 0) return refused;
  if (st.st_size < 0) return EINVAL;
  UniqueFd out;
  {
    const stop::Transition made;
    out = UniqueFd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.ok()) return errno;
    stop::hold(stop::Held::Copy, to);
  }
  copied = static_cast<std::uint64_t>(st.st_size);
  return copy_opened_file(in.get(), out.get(), copied);
}

// Reads the whole copy into memory: exactly the `expected` bytes that were copied.
int read_whole(const fs::path& path, std::uint64_t expected, WorkingCopyBytes& bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) != expected) return kChangedWhileRead;
  if (expected > SIZE_MAX) return ENOMEM;
  auto read = WorkingCopyBytes::read_all(fd.get(), static_cast<std::size_t>(expected));
  if (!read) return read.error();
  if (read->size() != expected) return kChangedWhileRead;
  bytes = std::move(*read);
  return 0;
}

}  // namespace

WorkingCopyBytes::WorkingCopyBytes(WorkingCopyBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

WorkingCopyBytes& WorkingCopyBytes::operator=(WorkingCopyBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

std::expected<WorkingCopyBytes, int> WorkingCopyBytes::read_all(int fd, std::size_t size) noexcept {
  WorkingCopyBytes bytes;
  if (size == 0) return bytes;
  // The copy lives in our own private folder and nothing else writes it, so a mapping of
  // it stays whole for as long as we hold it.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p != MAP_FAILED) {
    bytes.data_ = static_cast<std::byte*>(p);
    bytes.size_ = bytes.mapped_ = size;
    return bytes;
  }
  p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return std::unexpected(errno);
#ifdef MADV_HUGEPAGE
  ::madvise(p, size, MADV_HUGEPAGE);  // advice only
#endif
  bytes.data_ = static_cast<std::byte*>(p);
  bytes.mapped_ = size;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes.data_ + done, size - done, static_cast<off_t>(done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.size_ = done;
  return bytes;
}

void WorkingCopyBytes::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

WorkingCopy::WorkingCopy(fs::path folder_path, fs::path copy) noexcept
    : folder(std::move(folder_path)), copy_path(std::move(copy)) {}

WorkingCopy::WorkingCopy(WorkingCopy&& other) noexcept
    : folder(std::exchange(other.folder, {})), copy_path(std::exchange(other.copy_path, {})) {}

WorkingCopy& WorkingCopy::operator=(WorkingCopy&& other) noexcept {
  if (this != &other) {
    release();
    folder = std::exchange(other.folder, {});
    copy_path = std::exchange(other.copy_path, {});
  }
  return *this;
}

WorkingCopy::~WorkingCopy() { release(); }

namespace {

// The names are this process's own, so a stop that removes them again finds nothing.
void forget_working_folder(const fs::path& folder) noexcept {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  stop::let_go(stop::Held::Copy);
  stop::let_go(stop::Held::Folder);
}

}  // namespace

void WorkingCopy::release() noexcept {
  if (folder.empty()) return;
  forget_working_folder(folder);
  folder.clear();
  copy_path.clear();
}

int copy_opened_file(int in, int out, std::uint64_t size) noexcept {
  std::uint64_t left = size;
  bool kernel_copy = true;
  while (kernel_copy && left > 0) {
    const ssize_t n =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(std::min(left, kKernelCopyStep)), 0);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return kChangedWhileRead;  // ended before its size
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return errno;
    kernel_copy = false;
  }
  // Fallback for file systems without an in-kernel copy; copy_file_range moved both
  // file offsets, so this goes on where it stopped.
  if (left > 0) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kReadStep]);
    if (!buf) return ENOMEM;
    while (left > 0) {
      const ssize_t n = ::read(in, buf.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadStep)));
      if (n == 0) return kChangedWhileRead;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buf.get() + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        done += w;
      }
      left -= static_cast<std::uint64_t>(n);
    }
  }
  // A whole number of eight-byte entries, the only reads some pseudo-files answer.
  char probe[512];
  for (;;) {
    const ssize_t n = ::read(in, probe, sizeof probe);
    if (n >= 0) return n == 0 ? 0 : kChangedWhileRead;
    if (errno != EINTR) return errno;
  }
}

void clear_stale_working_folders(const fs::path& temp_dir, std::string_view own_pid) {
  std::error_code ec;
  fs::directory_iterator it(temp_dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    const std::string name = to_valid_utf8(path.filename().native());
    if (!name.starts_with(kWorkingFolderPrefix)) continue;
    const std::string_view rest = std::string_view(name).substr(kWorkingFolderPrefix.size());
    if (rest.substr(0, rest.find('_')) == own_pid) continue;

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) continue;
    const SignedNanos modified = as_nanos(st.st_mtim), current = as_nanos(now);
    if (modified > current) continue;
    if (current - modified > kStaleAfterNanos) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
}

std::expected<StagedCopy, std::string> WorkingCopy::stage(const fs::path& source) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::unexpected("clock error: " + errno_text(errno));
  if (now.tv_sec < 0) return std::unexpected(std::string("clock error: the system clock is set before 1970"));
  const Nanos nanos = static_cast<Nanos>(now.tv_sec) * 1'000'000'000u + static_cast<Nanos>(now.tv_nsec);
  const std::string pid = std::to_string(::getpid());

  const fs::path temp_dir = system_temp_dir();
  clear_stale_working_folders(temp_dir, pid);

  const std::uint64_t counter = NEXT.fetch_add(1, std::memory_order_seq_cst);
  std::string name(kWorkingFolderPrefix);
  name += pid + "_" + std::to_string(counter) + "_" + decimal(nanos);
  const fs::path folder = temp_dir / name;

  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return std::unexpected("create temp dir failed: " + ec.message());
  // Exclusive and private: an existing name is never reused, and no other user can read
  // the copy of someone's notes or plant the folder first.
  {
    const stop::Transition made;
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected("create temp dir failed: " + errno_text(errno));
    stop::hold(stop::Held::Folder, folder);
  }

  const fs::path copy_path = folder / "Section.one";
  std::uint64_t copied = 0;
  if (const int err = copy_regular_file(source, copy_path, copied); err != 0) {
    forget_working_folder(folder);
    if (err == kChangedWhileRead) {
      return std::unexpected("copy source failed: the file changed while it was read (it was " +
                             std::to_string(copied) + " bytes long when it was opened)");
    }
    return std::unexpected("copy source failed: " + errno_text(err));
  }

  StagedCopy staged{WorkingCopy(folder, copy_path), {}};
  if (const int err = read_whole(copy_path, copied, staged.bytes); err != 0) {
    staged.copy.release();
    if (err == kChangedWhileRead)
      return std::unexpected(std::string("read failed: the working copy changed while it was read"));
    return std::unexpected("read failed: " + errno_text(err));
  }
  return staged;
}

}  // namespace pagefold
