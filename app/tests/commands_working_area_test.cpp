#include "commands/working_area.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <set>

#include "commands_fixture.hpp"
#include "pagefold/system/unique_fd.hpp"

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::samples_dir;
using testing::TempHome;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

// Takes the lock of a run folder as its owner would, from a description of its own.
UniqueFd hold_lock(const fs::path& run) {
  UniqueFd fd(::open((run / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.ok());
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

bool lock_is_held(const fs::path& run) {
  const UniqueFd fd(::open((run / ".lock").c_str(), O_RDWR | O_CLOEXEC));
  return fd.ok() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// What other processes and earlier versions leave in the working area, and what a new run
// folder clears away: only what nobody holds.
TEST(WorkingArea, ARunClearsWhatNobodyHolds) {
  TempHome home;
  const fs::path staging = home.mkdir("data/com.brassmoor.pagefold/preview-staging");
  home.write("data/com.brassmoor.pagefold/preview-staging/recovery-report.json", "{}");  // the earlier layout
  home.write("data/com.brassmoor.pagefold/preview-staging/exports/attachments/a.png", "png");
  home.write("data/com.brassmoor.pagefold/preview-staging/run-0000000000000001/.lock", "");  // its owner has gone
  home.write("data/com.brassmoor.pagefold/preview-staging/run-0000000000000001/recovery-report.json", "{}");
  home.mkdir("data/com.brassmoor.pagefold/preview-staging/run-0000000000000002");  // ended before its lock
  home.write("data/com.brassmoor.pagefold/preview-staging/run-not-a-folder", "x");
  const fs::path held = home.mkdir("data/com.brassmoor.pagefold/preview-staging/run-00000000000000aa");
  home.write("data/com.brassmoor.pagefold/preview-staging/run-00000000000000aa/recovery-report.json", "{}");
  UniqueFd other_owner = hold_lock(held);
  // A link named like a run folder is removed as a link; what it points at is not touched.
  const fs::path outside = home.mkdir("outside");
  home.link("data/com.brassmoor.pagefold/preview-staging/run-00000000000000bb", outside);

  const mode_t old_mask = ::umask(0);
  auto first = begin_run_folder(staging);
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(std::regex_match(first->filename().string(), std::regex("run-[0-9a-f]{16}"))) << *first;
  EXPECT_EQ(first->parent_path(), staging);
  EXPECT_EQ(mode_of(*first), 0700u);
  EXPECT_TRUE(lock_is_held(*first));
  EXPECT_EQ(names_in(staging), (std::set<std::string>{first->filename(), held.filename()}));
  EXPECT_EQ(names_in(held), (std::set<std::string>{".lock", "recovery-report.json"}));
  EXPECT_TRUE(names_in(outside).empty());

  // The process's next run folder replaces its previous one; the held one stays until its
  // owner lets go, and goes with the next run after that.
  auto second = begin_run_folder(staging);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(names_in(staging), (std::set<std::string>{second->filename(), held.filename()}));
  other_owner.close();
  auto third = begin_run_folder(staging);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(names_in(staging), std::set<std::string>{third->filename()});

  // A working area that is not there cannot hold a run.
  EXPECT_FALSE(begin_run_folder(home.root() / "missing"));
}

// One child process's preview, held inside the engine until the test lets it go on, and then
// until the test lets it end; its answer is written where the test reads it.
struct Child {
  pid_t pid = -1;
  int inside = -1;  // the child says it is inside the engine, then that it has answered
  int go = -1;      // the test lets it run, then lets it end
  fs::path answer;
};

void send(int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }
bool receive(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1;
}

Child start_child(const TempHome& home, const fs::path& input, const fs::path& answer) {
  int up[2];
  int down[2];
  EXPECT_EQ(::pipe2(up, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(down, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    ::close(down[1]);
    CommandContext ctx = home.context();
    ctx.engine_run = [&](Config config) {
      (void)::write(up[1], "i", 1);
      char c = 0;
      if (::read(down[0], &c, 1) != 1) std::_Exit(3);
      return run_capturing(std::move(config));
    };
    auto r = run_quarve(ctx, {input.string(), std::nullopt, "preview", false});
    if (!r) std::_Exit(2);
    const std::string json = answer_json(std::move(*r));
    if (FILE* f = std::fopen(answer.c_str(), "wb")) {
      std::fwrite(json.data(), 1, json.size(), f);
      std::fclose(f);
    }
    (void)::write(up[1], "a", 1);
    char c = 0;
    (void)::read(down[0], &c, 1);
    std::_Exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  return {pid, up[0], down[1], answer};
}

int end_child(Child& c, bool crash) {
  if (crash)
    ::kill(c.pid, SIGKILL);
  else
    send(c.go);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.inside);
  ::close(c.go);
  return status;
}

// Two app processes share the data folder and preview different sections at the same time,
// both inside the engine at once: each answer is its own section's, read from its own run
// folder, and neither removes the other's files. Once they have ended, crashed or not, the
// next run clears what they left.
TEST(WorkingArea, TwoProcessesRunAtOnce) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  struct Section {
    fs::path path;
    std::string source;
  };
  const Section sections[] = {{samples_dir() / "tika/testOneNoteEmbeddedImage.one", "testOneNoteEmbeddedImage.one"},
                              {samples_dir() / "joplin/simple_notebook/Quick Notes.one", "Quick Notes.one"}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempHome home;
    fs::create_directories(home.staging());
    Child children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = start_child(home, sections[i].path, home.root() / ("answer-" + std::to_string(i)));
      ASSERT_GT(children[i].pid, 0);
      ASSERT_TRUE(receive(children[i].inside)) << "child " << i << " reached the engine";
    }
    // Both run folders are there and held before either engine runs; the second one's
    // sweep left the first alone.
    ASSERT_EQ(home.run_folders().size(), 2u);
    // In turn, the other order in every other round.
    for (const int i : round % 2 == 0 ? std::array{0, 1} : std::array{1, 0}) {
      send(children[i].go);
      ASSERT_TRUE(receive(children[i].inside)) << "child " << i << " answered";
    }

    std::set<fs::path> folders;
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(sections[i].source);
      const auto answer = ordered_json::parse(testing::read_file(children[i].answer));
      EXPECT_EQ(answer["exitCode"], 0);
      const auto report = ordered_json::parse(answer["reportJson"].get<std::string>());
      EXPECT_TRUE(report["source_path"].get<std::string>().ends_with(sections[i].source)) << report["source_path"];
      EXPECT_EQ(answer["integrity"]["before"], *sha256_file(sections[i].path));
      EXPECT_TRUE(answer["integrity"]["verified"]);
      const fs::path run = fs::path(answer["exportDir"].get<std::string>()).parent_path();
      folders.insert(run);
      EXPECT_EQ(run.parent_path(), home.staging());
      EXPECT_EQ(answer["reportJson"], testing::read_file(run / "recovery-report.json"));
      EXPECT_EQ(names_in(run), (std::set<std::string>{".lock", "exports", "recovery-report.json"}));
      EXPECT_TRUE(lock_is_held(run));
    }
    EXPECT_EQ(folders.size(), 2u);

    // One ends as a window closes, the other is killed; their folders stay until a run.
    EXPECT_EQ(end_child(children[0], false), 0);
    EXPECT_NE(end_child(children[1], true), 0);
    EXPECT_EQ(home.run_folders().size(), 2u);
    auto next = run_quarve(home.context(), {sections[1].path.string(), std::nullopt, "preview", false});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(home.run_folders().size(), 1u);
    EXPECT_FALSE(folders.contains(home.run_folder()));
  }
}

}  // namespace
}  // namespace pagefold::app
