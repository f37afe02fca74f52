// The working copy: every run reads a private copy of the input, never the input itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace pagefold {

// Makes each working-folder name unique among the runs of this process.
extern std::atomic<std::uint64_t> NEXT;

inline constexpr std::string_view kWorkingFolderPrefix = "pagefold_open_";

// The whole copy in one allocation, never zero-filled first (it can be large).
struct CopyBytes {
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;

  std::span<const std::byte> view() const noexcept { return {data.get(), size}; }
  void release() noexcept {
    data.reset();
    size = 0;
  }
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
