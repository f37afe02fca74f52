/*
 * Tests reveal_in_folder against a stub xdg-open placed first on PATH, which appends its argument
 * count, first argument and working folder to a record file. Refused and missing paths must start
 * no viewer. Accepted paths must reach the viewer as exactly one argument, with leading dashes
 * defused. A missing viewer, a failing app folder lookup and leftover zombie children are checked
 * as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "commands_fixture.hpp"

namespace pagefold::app {
namespace {

using testing::ScopedEnv;
using testing::TempHome;

constexpr std::string_view kInternal =
    "That's an internal preview area, not an export folder \u2014 there's nothing to open there.";
constexpr std::string_view kGone = "That folder no longer exists.";

// Puts a stand-in viewer first on PATH that records its arguments, one line per start.
class RecordingViewer {
 public:
  explicit RecordingViewer(const TempHome& home)
      : record_(home.root() / "viewer-record.txt"),
        path_("PATH", (home.root() / "bin").string() + ":" + std::getenv("PATH")),
        record_env_("PAGEFOLD_VIEWER_RECORD", record_.string()) {
    // Each start adds a line "$#|$1|$PWD". For example, "1|/tmp/x|/home" records one argument
    // passed unchanged and the folder the viewer ran in.
    const auto stub = home.write("bin/xdg-open",
                                 "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$PWD\" >> "
                                 "\"$PAGEFOLD_VIEWER_RECORD\"\n");
    ::chmod(stub.c_str(), 0755);
  }

  // Waits for the n-th start to have been recorded and returns all lines so far.
  std::vector<std::string> wait_for(std::size_t n) const {
    std::vector<std::string> lines;
    // Polls up to 500 times at 10 ms, about five seconds, because the viewer runs on its own and
    // may record after reveal_in_folder returns. Whatever was seen is returned, even if fewer than
    // n lines.
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::istringstream in(testing::read_file(record_));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

 private:
  std::filesystem::path record_;
  ScopedEnv path_;
  ScopedEnv record_env_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Counts processes whose parent is this process and whose state is Z, read from /proc/<pid>/stat.
// Entries that cannot be read are skipped.
int zombie_children() {
  int zombies = 0;
  const std::string me = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The command name sits in parentheses and may hold spaces or ')'. Parsing therefore starts
    // after the last ')', and close+2 also skips the following space so state is the first field.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++zombies;
  }
  return zombies;
}

TEST(RevealInFolder, RefusesTheWorkingAreaAndMissingEntries) {
  TempHome home;
  RecordingViewer viewer(home);
  home.write("data/com.brassmoor.pagefold/preview-staging/exports/attachments/a.png", "x");
  home.link("into-staging", home.staging() / "exports");
  home.link("dangling", home.root() / "gone");
  const std::string s = home.staging().string();
  // A file inside the staging area is refused like the folder. The "x/../" spelling counts as gone
  // rather than internal, because the missing x is not cancelled by the ".." after it.
  const std::pair<std::string, std::string_view> cases[] = {
      {s, kInternal},
      {s + "/", kInternal},
      {s + "//exports", kInternal},
      {s + "/./exports/.", kInternal},
      {s + "/exports/attachments/a.png", kInternal},
      {home.app_data().string() + "/x/../preview-staging", kGone},  // x does not exist
      {home.app_data().string() + "/./preview-staging", kInternal},
      {(home.root() / "into-staging").string(), kInternal},
      {(home.root() / "into-staging/attachments").string(), kInternal},
      {(home.root() / "nowhere").string(), kGone},
      {(home.root() / "dangling").string(), kGone},
      {"", kGone},
  };
  for (const auto& [path, want] : cases) {
    auto r = reveal_in_folder(home.context(), path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), want) << path;
  }
  // Nothing was started: a final good call is the only line recorded.
  ASSERT_TRUE(reveal_in_folder(home.context(), home.root().string()));
  const auto lines = viewer.wait_for(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1|" + home.root().string() + "|" + std::filesystem::current_path().string());
}

TEST(RevealInFolder, StartsTheViewerWithThePathAsGiven) {
  TempHome home;
  RecordingViewer viewer(home);
  const auto exported = home.mkdir("My Exports/notes \u00e9");
  home.mkdir("data/com.brassmoor.pagefold/preview-staging");
  // preview-staging-old only begins with the staging folder's name and must not be refused.
  home.mkdir("data/com.brassmoor.pagefold/preview-staging-old");
  home.write("plain.txt", "x");
  home.mkdir("-n");
  home.mkdir("--help");
  ScopedCwd cwd(home.root());

  // The argument is passed exactly as given, trailing slash and relative parts included. Each
  // viewer runs in the working folder ScopedCwd set, the root.
  const std::pair<std::string, std::string> cases[] = {
      {exported.string(), exported.string()},
      {exported.string() + "/", exported.string() + "/"},
      {home.app_data().string(), home.app_data().string()},
      {home.app_data().string() + "/preview-staging-old", home.app_data().string() + "/preview-staging-old"},
      {"plain.txt", "plain.txt"},
      {"My Exports/../plain.txt", "My Exports/../plain.txt"},
      // Never read as an option by the viewer.
      {"-n", "./-n"},
      {"--help", "./--help"},
  };
  std::size_t n = 0;
  for (const auto& [path, arg] : cases) {
    auto r = reveal_in_folder(home.context(), path);
    ASSERT_TRUE(r) << path << ": " << r.error();
    const auto lines = viewer.wait_for(++n);
    ASSERT_EQ(lines.size(), n) << path;
    EXPECT_EQ(lines.back(), "1|" + arg + "|" + home.root().string()) << path;
  }
  // Every viewer has ended by now; none may stay behind as a zombie.
  int zombies = 0;
  // Polls for up to about three seconds, since ended viewers may not be reaped yet when their last
  // line is recorded.
  for (int i = 0; i < 300 && (zombies = zombie_children()) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(zombies, 0);
}

TEST(RevealInFolder, ViewerThatCannotStart) {
  TempHome home;
  const auto empty_bin = home.mkdir("empty-bin");
  ScopedEnv path("PATH", empty_bin.string());
  auto r = reveal_in_folder(home.context(), home.root().string());
  ASSERT_FALSE(r);
  // The failure to start the viewer reaches the page as the strerror text after a fixed prefix.
  EXPECT_EQ(r.error(), "Could not open the folder: No such file or directory");
}

TEST(RevealInFolder, ShellFailure) {
  CommandContext ctx;
  ctx.app_data_dir = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("no home folder"));
  };
  auto r = reveal_in_folder(ctx, "/");
  ASSERT_FALSE(r);
  // The app folder is needed before any path is checked, so even "/" fails. The lookup's message
  // is wrapped with a prefix.
  EXPECT_EQ(r.error(), "Could not resolve the app folder: no home folder");
}

}  // namespace
}  // namespace pagefold::app
