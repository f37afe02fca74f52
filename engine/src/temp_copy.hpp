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
class CopyBytes {
 public:
  CopyBytes() = default;
  CopyBytes(const CopyBytes&) = delete;
  CopyBytes& operator=(const CopyBytes&) = delete;
  CopyBytes(CopyBytes&& other) noexcept;
  CopyBytes& operator=(CopyBytes&& other) noexcept;
  ~CopyBytes() { release(); }

  // Reads the whole of `fd` (`size` bytes long), or answers an errno value.
  static std::expected<CopyBytes, int> read_all(int fd, std::size_t size) noexcept;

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
struct TempCopy {
  std::filesystem::path folder;
  std::filesystem::path copy_path;

  TempCopy() = default;
  TempCopy(std::filesystem::path folder_path, std::filesystem::path copy) noexcept;
  TempCopy(const TempCopy&) = delete;
  TempCopy& operator=(const TempCopy&) = delete;
  TempCopy(TempCopy&& other) noexcept;
  TempCopy& operator=(TempCopy&& other) noexcept;
  ~TempCopy();

  // Removes the folder now (failures ignored); the TempCopy then owns nothing.
  void release() noexcept;

  // Clears old folders of other processes, makes a new folder (exclusively, mode 0700),
  // copies `source` into it and reads the copy. The error is the message for the user.
  static std::expected<StagedCopy, std::string> stage(const std::filesystem::path& source);
};

struct StagedCopy {
  TempCopy copy;
  CopyBytes bytes;
};

// Removes working folders of other processes older than an hour from `temp_dir`.
void clear_stale_working_folders(const std::filesystem::path& temp_dir, std::string_view own_pid);

}  // namespace pagefold
