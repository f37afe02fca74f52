// The demo-section tool is the first thing a newcomer runs, wherever they happen to be.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace pagefold {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: make_demo_section <packaged.one> [<desktop.one>]\n"
    "       make_demo_section --big <out.one> <MiB> [--unknown]\n"
    "       make_demo_section -h | --help\n";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MakeDemoSection : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("PAGEFOLD_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "run through ctest to find make_demo_section";
    tool_ = fs::path(bin) / "engine" / "make_demo_section";
    dir_ = fs::temp_directory_path() / ("pagefold-demo-tool-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Outcome {
    int code = -1;
    std::string out, err;
  };
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), tool_.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Kept outside the folder the tool runs in, which must hold only what the tool wrote.
    const fs::path out = dir_.parent_path() / (dir_.filename().string() + ".stdout");
    const fs::path err = dir_.parent_path() / (dir_.filename().string() + ".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome o;
    if (rc != 0) return o;
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read(out);
    o.err = read(err);
    fs::remove(out);
    fs::remove(err);
    return o;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  // Every entry below the folder, links not followed, with the contents of its files.
  std::vector<std::pair<std::string, std::string>> tree() const {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const fs::path rel = fs::relative(e.path(), dir_);
      entries.emplace_back(rel.string(), e.is_regular_file() && !e.is_symlink() ? read(e.path()) : "");
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  fs::path tool_, dir_;
};

TEST_F(MakeDemoSection, NeverWritesOverAFile) {
  ASSERT_EQ(run({"a.one", "b.one"}).code, 0);
  const std::string a = read(dir_ / "a.one"), b = read(dir_ / "b.one");
  ASSERT_FALSE(a.empty());
  std::ofstream(dir_ / "mine.one") << "my own notes";

  const std::vector<std::string> refused[] = {
      {"a.one"}, {"new.one", "b.one"}, {"mine.one", "new.one"}, {"--big", "mine.one", "1"}};
  for (const auto& args : refused) {
    const Outcome o = run(args);
    EXPECT_EQ(o.code, 1) << args[0];
    EXPECT_NE(o.err.find("already exists; I never write over a file"), std::string::npos) << o.err;
  }
  EXPECT_EQ(read(dir_ / "a.one"), a);
  EXPECT_EQ(read(dir_ / "b.one"), b);
  EXPECT_EQ(read(dir_ / "mine.one"), "my own notes");
  EXPECT_FALSE(fs::exists(dir_ / "new.one")) << "a refused run writes nothing";
}

// A help flag anywhere answers with the usage on the standard output; anything else that
// looks like an option is a mistake, answered with the usage on the standard error. Neither
// ever becomes the name of a file.
TEST_F(MakeDemoSection, OptionsAreNeverFileNames) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{"a.one", "--help"}, 0},
      {{"--big", "-h", "1"}, 0},
      {{"--version"}, 2},
      {{"-v"}, 2},
      {{"-"}, 2},
      {{"--unknown"}, 2},
      {{"--big"}, 2},
      {{"a.one", "--big"}, 2},
      {{"a.one", "-x.one"}, 2},
      {{"--big", "--out", "1"}, 2},
      {{"--big", "big.one", "1", "--unknwon"}, 2},
      {{"--big", "big.one", "1", "--unknown", "--unknown"}, 2},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(o.code, c.code) << shown;
    EXPECT_EQ(o.out, c.code == 0 ? kUsage : "") << shown;
    EXPECT_EQ(o.err, c.code == 0 ? "" : kUsage) << shown;
    EXPECT_TRUE(files().empty()) << shown << " wrote " << testing::PrintToString(files());
  }
  // A file whose name starts with a hyphen can still be asked for by its path.
  EXPECT_EQ(run({"./-dash.one"}).code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "-dash.one"));
}

// Whatever makes a run fail, it leaves the folder as it found it: checks come before the
// first write, and a write that fails after another took the earlier file away again.
TEST_F(MakeDemoSection, ARefusedRunWritesNothing) {
  fs::create_directory(dir_ / "sub");
  fs::create_directory_symlink(".", dir_ / "here");
  std::ofstream(dir_ / "plain") << "not a folder";
  std::ofstream(dir_ / "mine.one") << "my own notes";
  const auto before = tree();
  const std::string too_long(300, 'n');
  const std::vector<std::string> refused[] = {
      {"same.one", "same.one"},
      {"same.one", "./same.one"},
      {"same.one", "sub/../same.one"},
      {"same.one", "here/same.one"},
      {"sub/x.one", "here/sub/x.one"},
      {"a.one", "mine.one"},
      {"a.one", "sub"},
      {"a.one", "missing/b.one"},
      {"a.one", "plain/b.one"},
      {"a.one", too_long + ".one"},
      {"a.one", ""},
      {"a.one", "b.one/"},
      {too_long, "b.one"},
      {"--big", "missing/big.one", "1"},
      {"--big", too_long, "1"},
  };
  for (const auto& args : refused) {
    const Outcome o = run(args);
    const std::string shown = testing::PrintToString(args);
    EXPECT_EQ(o.code, 1) << shown;
    EXPECT_TRUE(o.err.starts_with("make_demo_section: ")) << shown << o.err;
    EXPECT_EQ(tree(), before) << shown;
  }
}

TEST_F(MakeDemoSection, ASizeThatIsNotAPositiveNumberGivesTheUsage) {
  for (const std::string size : {"0", "-1", "abc", "", "2x", "1.5", " 3", "+4", "99999999999999999999999"}) {
    const Outcome o = run({"--big", "big.one", size});
    EXPECT_EQ(o.code, 2) << '"' << size << '"';
    EXPECT_EQ(o.err, kUsage) << '"' << size << '"';
    EXPECT_FALSE(fs::exists(dir_ / "big.one"));
  }
  EXPECT_EQ(run({"--big", "big.one", "1", "--unknown"}).code, 0);
  EXPECT_GT(fs::file_size(dir_ / "big.one"), 1u << 20);
}

}  // namespace
}  // namespace pagefold
