// The run command's working area: `preview-staging` in the app's data folder, with one folder
// for each run in it. App processes that share the data folder never touch each other's runs:
// a run folder is locked for as long as it is its process's latest, and only a folder whose
// lock can be taken (its owner has gone) is ever removed by another process.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pagefold::app {

inline constexpr std::string_view kStagingFolder = "preview-staging";
// A run folder is "run-" and 16 hexadecimal digits; its lock file is this, inside it.
inline constexpr std::string_view kRunFolderPrefix = "run-";
inline constexpr std::string_view kRunLockFile = ".lock";

// Makes this process's next run folder inside `staging` and answers it: a new name, created
// exclusively with mode 0700, its lock taken and held until the process's next run folder
// replaces it or the process ends. Then the process's previous run folder is removed, and so
// is every other run folder whose lock can be taken, with whatever an earlier layout of the
// working area left. `staging` must exist.
std::expected<std::filesystem::path, std::error_code> begin_run_folder(const std::filesystem::path& staging);

}  // namespace pagefold::app
