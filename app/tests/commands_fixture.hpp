// A temporary home for the command tests: an app data folder, its siblings and places
// outside it, plus a context that resolves the data folder there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "samples.hpp"

namespace pagefold::app::testing {

inline constexpr std::string_view kAppIdentifier = "com.brassmoor.pagefold";

using fixture::samples_dir;

class TempHome {
 public:
  TempHome() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = std::filesystem::temp_directory_path() / ("pagefold-cmd-test-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter++) + "-" + std::to_string(stamp));
    std::filesystem::create_directories(root_);
    root_ = std::filesystem::canonical(root_);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path app_data() const { return data_home() / kAppIdentifier; }
  std::filesystem::path staging() const { return app_data() / "preview-staging"; }
  // The run folders in the working area, sorted.
  std::vector<std::filesystem::path> run_folders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(staging(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory() && it->path().filename().native().starts_with("run-")) out.push_back(it->path());
    std::ranges::sort(out);
    return out;
  }
  // The one run folder a process's runs leave; a test failure and an empty path when there is not just one.
  std::filesystem::path run_folder() const {
    const auto all = run_folders();
    EXPECT_EQ(all.size(), 1u);
    return all.size() == 1 ? all.front() : std::filesystem::path();
  }

  CommandContext context() const {
    CommandContext ctx;
    ctx.app_data_dir = [dir = app_data()]() -> std::expected<std::filesystem::path, std::string> { return dir; };
    return ctx;
  }

  // Writes `bytes` to `rel` below the root, creating folders on the way; returns the path.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view bytes) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::filesystem::path mkdir(const std::filesystem::path& rel) const {
    std::filesystem::create_directories(root_ / rel);
    return root_ / rel;
  }
  std::filesystem::path link(const std::filesystem::path& rel, const std::filesystem::path& target) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }

 private:
  std::filesystem::path root_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace pagefold::app::testing
