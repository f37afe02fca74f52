#include "working_area.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

#include "pagefold/system/unique_fd.hpp"

namespace pagefold::app {

namespace {

namespace fs = std::filesystem;

// A clash needs 64 random bits to repeat; a few tries are for a sweeper that claims a new
// folder in the moment before its lock file exists.
constexpr int kNameTries = 8;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string random_folder_name() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
    bits = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  char name[32];
  std::snprintf(name, sizeof name, "%.*s%016" PRIx64, static_cast<int>(kRunFolderPrefix.size()),
                kRunFolderPrefix.data(), bits);
  return name;
}

// This process's latest run folder and the lock it holds on it.
struct Latest {
  pid_t owner = 0;  // a child made by fork() inherits the record, not the folder
  fs::path folder;
  UniqueFd lock;
};

std::mutex latest_mutex;
Latest latest;

// A new folder with its lock taken, or nothing when another process claimed it first.
std::expected<Latest, std::error_code> claim_new_folder(const fs::path& staging) {
  const fs::path folder = staging / random_folder_name();
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  // The umask may have taken bits that the owner needs.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(last_error());
  const fs::path lock_path = folder / kRunLockFile;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.ok()) return std::unexpected(last_error());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());
  // A sweeper that took the lock first may already have removed the folder; what is held is
  // then a lock on a file that is gone.
  struct stat held {};
  struct stat named {};
  if (::fstat(lock.get(), &held) != 0 || ::lstat(lock_path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino)
    return std::unexpected(std::error_code(ESTALE, std::generic_category()));
  return Latest{::getpid(), folder, std::move(lock)};
}

// The name was taken, or a sweeper claimed the folder before its lock was held.
bool claimed_by_another(std::error_code ec) {
  if (ec.category() != std::generic_category()) return false;
  const int e = ec.value();
  return e == EEXIST || e == EWOULDBLOCK || e == ESTALE || e == ENOENT;
}

// Removes the run folders of processes that are gone and whatever else is in `staging`
// besides run folders, leaving `keep` and every folder whose lock is held.
void sweep(const fs::path& staging, const fs::path& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (entry == keep) continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    std::error_code ignored;
    if (S_ISDIR(st.st_mode) && entry.filename().native().starts_with(kRunFolderPrefix)) {
      // Made when missing: a folder whose owner ended before making it is claimed the same
      // way, and an owner that is still making it finds the name taken and tries another.
      const UniqueFd lock(
          ::open((entry / kRunLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
      if (!lock.ok() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
      fs::remove_all(entry, ignored);
    } else {
      // The working area's earlier layout kept a report and a preview folder here directly.
      fs::remove_all(entry, ignored);
    }
  }
}

}  // namespace

std::expected<fs::path, std::error_code> begin_run_folder(const fs::path& staging) {
  std::expected<Latest, std::error_code> made = std::unexpected(std::error_code{});
  for (int i = 0; i < kNameTries; ++i) {
    made = claim_new_folder(staging);
    if (made || !claimed_by_another(made.error())) break;
  }
  if (!made) return std::unexpected(made.error());

  const std::scoped_lock guard(latest_mutex);
  if (latest.owner == ::getpid()) {
    std::error_code ignored;
    fs::remove_all(latest.folder, ignored);
  }
  // An inherited record's descriptor is only closed: the lock stays with the process that took it.
  latest = std::move(*made);
  sweep(staging, latest.folder);
  return latest.folder;
}

}  // namespace pagefold::app
