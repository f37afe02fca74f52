// The working copy: every run reads a private copy of the input, never the input itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace pagefold {

// Makes each working-folder name unique among the runs of this process.
extern std::atomic<std::uint64_t> NEXT;

inline constexpr std::string_view kWorkingFolderPrefix = "pagefold_open_";

// The whole copy in memory in one piece: the copy file mapped privately, its pages brought
// in only as the readers touch them (a section of unrecognised objects is mostly stepped
// over), or, where the file system cannot map it, read into one anonymous mapping. Either
// way nothing is zero-filled first or copied twice.
class WorkingCopyBytes {
 public:
  WorkingCopyBytes() = default;
  WorkingCopyBytes(const WorkingCopyBytes&) = delete;
  WorkingCopyBytes& operator=(const WorkingCopyBytes&) = delete;
  WorkingCopyBytes(WorkingCopyBytes&& other) noexcept;
  WorkingCopyBytes& operator=(WorkingCopyBytes&& other) noexcept;
  ~WorkingCopyBytes() { release(); }

  // Reads the whole of `fd` (`size` bytes long), or answers an errno value.
  static std::expected<WorkingCopyBytes, int> read_all(int fd, std::size_t size) noexcept;

  std::size_t size() const noexcept { return size_; }
  std::span<const std::byte> view() const noexcept { return {data_, size_}; }
  void release() noexcept;

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

struct StagedCopy;

// Owns one working folder; dropping it removes the folder and everything in it.
struct WorkingCopy {
  std::filesystem::path folder;
  std::filesystem::path copy_path;

  WorkingCopy() = default;
  WorkingCopy(std::filesystem::path folder_path, std::filesystem::path copy) noexcept;
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;
  WorkingCopy(WorkingCopy&& other) noexcept;
  WorkingCopy& operator=(WorkingCopy&& other) noexcept;
  ~WorkingCopy();

  // Removes the folder now (failures ignored); the WorkingCopy then owns nothing.
  void release() noexcept;

  // Clears old folders of other processes, makes a new folder (exclusively, mode 0700),
  // copies `source` into it and reads the copy. The error is the message for the user.
  static std::expected<StagedCopy, std::string> stage(const std::filesystem::path& source);
};

struct StagedCopy {
  WorkingCopy copy;
  WorkingCopyBytes bytes;
};

// What copy_opened_file answers when the source held more or less than the size it gave.
inline constexpr int kChangedWhileRead = -1;

// Copies exactly `size` bytes, the size `in` reported when it was opened, from `in`'s
// offset to `out`'s, and then makes sure that `in` has nothing more. Answers 0, an errno
// value, or kChangedWhileRead for a file that ended early or went on: one being written
// meanwhile, or a pseudo-file whose size says nothing about what it yields. The copy never
// grows past `size` either way.
int copy_opened_file(int in, int out, std::uint64_t size) noexcept;

// Removes working folders of other processes older than an hour from `temp_dir`.
void clear_stale_working_folders(const std::filesystem::path& temp_dir, std::string_view own_pid);

}  // namespace pagefold
