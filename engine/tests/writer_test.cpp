/*
 * Tests write_beside_never_over, which stores bytes under a wanted path or, where that is taken,
 * under the first free "name (n)" alternative. It never replaces an existing file, and it answers
 * either the path used or an error with a code and message. Its third argument decides whether the
 * path joins a per-thread list, which snapshot_emitted_outputs reads and clear_emitted_outputs
 * empties. Each test gets a fresh folder. Tests needing a private mount namespace run in a forked
 * child whose exit code names the failed check; 77 means the setup was refused and the test is
 * skipped.
 */
#include "outputs/writer.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pagefold/bytes.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pagefold-writer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The emitted-output list belongs to the thread and outlives a test, so a previous test on
    // this thread would otherwise show up in this test's snapshots.
    clear_emitted_outputs();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing when the folder is already gone.
    fs::remove_all(dir_, ec);
  }

  static void put(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  // The placeholder name these tests expect the writer to reserve: the target name, ".part-" and
  // the pid. In a forked child it gives the child's pid.
  std::string part_suffix() const { return ".part-" + std::to_string(::getpid()); }

  fs::path dir_;
};

struct NamingCase {
  std::string wanted;
  std::vector<std::string> present;
  std::string written;
};

TEST_F(WriterTest, TakesTheWantedNameOrTheFirstFreeAlternativeAndLeavesOthersUntouched) {
  // The number goes before the last extension, so "archive.tar.gz" gives "archive.tar (2).gz". A
  // name whose only dot leads has no extension, and a trailing dot counts as an empty one. The
  // first free number is taken, so "(2)" fills the gap below an existing "(3)". Bytes that are not
  // UTF-8 come back as U+FFFD in an alternative.
  const std::vector<NamingCase> cases = {
      {"photo.png", {}, "photo.png"},
      {"photo.png", {"photo.png"}, "photo (2).png"},
      {"photo.png", {"photo.png", "photo (2).png"}, "photo (3).png"},
      {"photo.png", {"photo.png", "photo (3).png"}, "photo (2).png"},
      {"notes", {"notes"}, "notes (2)"},
      {".profile", {".profile"}, ".profile (2)"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
      {"odd.", {"odd."}, "odd (2)."},
      {"caf\xE9.t\xFFt", {"caf\xE9.t\xFFt"}, "caf\uFFFD (2).t\uFFFDt"},
      {"caf\xE9.txt", {"caf\xE9.txt"}, "caf\uFFFD (2).txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const auto& p : c.present) put(dir_ / p, "old " + p);
    std::map<std::string, fs::file_time_type> times;
    for (const auto& p : c.present) times[p] = fs::last_write_time(dir_ / p);

    const fs::path wanted = dir_ / c.wanted;
    auto written = write_beside_never_over(wanted, as_bytes("new content"), false);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, dir_ / c.written);
    if (c.present.empty()) {
      // With no clash the answer is the wanted path itself, compared in its native form.
      EXPECT_EQ(written->native(), wanted.native());
    }
    EXPECT_EQ(get(*written), "new content");
    for (const auto& p : c.present) {
      EXPECT_EQ(get(dir_ / p), "old " + p);
      // An unchanged write time shows the taken files were neither rewritten nor truncated.
      EXPECT_EQ(fs::last_write_time(dir_ / p), times[p]);
    }
    std::set<std::string> expected(c.present.begin(), c.present.end());
    expected.insert(c.written);
    // Exactly the old names plus the one written, so no placeholder or extra file is left.
    EXPECT_EQ(names(), expected);
  }
}

TEST_F(WriterTest, APathWithoutFolderUsesTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  put("notes", "old");
  auto first = write_beside_never_over("fresh", as_bytes("a"), false);
  auto second = write_beside_never_over("notes", as_bytes("b"), false);
  // Restored before any assertion can return early and leave the process inside a folder that
  // TearDown deletes.
  fs::current_path(before);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->native(), "fresh");
  // A bare name is answered as given, but an alternative is built with "." as its folder, so it
  // comes back as "./notes (2)".
  EXPECT_EQ(second->native(), "./notes (2)");
  EXPECT_EQ(get(dir_ / "notes (2)"), "b");
}

TEST_F(WriterTest, EmptyContentMakesAnEmptyFile) {
  // An empty byte span still creates the file.
  auto written = write_beside_never_over(dir_ / "empty.txt", {}, true);
  ASSERT_TRUE(written);
  EXPECT_TRUE(fs::is_regular_file(*written));
  EXPECT_EQ(fs::file_size(*written), 0u);
  EXPECT_EQ(names(), std::set<std::string>{"empty.txt"});
}

TEST_F(WriterTest, FreshFilesFollowTheCreationMask) {
  // The mask is changed only around the call. Under 022 the file must come out 0644, with no write
  // bit for group or others.
  const mode_t old = ::umask(022);
  auto written = write_beside_never_over(dir_ / "m.txt", as_bytes("x"), false);
  ::umask(old);
  ASSERT_TRUE(written);
  EXPECT_EQ(fs::status(*written).permissions(), fs::perms(0644));
}

TEST_F(WriterTest, AMissingFolderIsNotFoundAndNotCreated) {
  // Even with recording asked for, a failed write adds nothing to the list.
  auto written = write_beside_never_over(dir_ / "nope" / "a.txt", as_bytes("x"), true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir_ / "nope"));
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
}

TEST_F(WriterTest, GivesUpAfter999TakenNamesWithoutTouchingAnything) {
  put(dir_ / "photo.png", "0");
  // The wanted name plus "(2)" through "(999)", 998 alternatives, so every candidate is taken.
  for (int n = 2; n <= 999; ++n) put(dir_ / ("photo (" + std::to_string(n) + ").png"), std::to_string(n));
  const auto before = names();
  const fs::path wanted = dir_ / "photo.png";
  auto written = write_beside_never_over(wanted, as_bytes("new"), true);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, std::errc::file_exists);
  EXPECT_EQ(written.error().message,
            wanted.string() +
                " and 998 numbered alternatives all already exist \u2014 nothing was written, and nothing of yours "
                "was changed. Please choose an emptier folder.");
  // Giving up renames, removes and rewrites nothing.
  EXPECT_EQ(names(), before);
  EXPECT_EQ(get(dir_ / "photo (999).png"), "999");
  EXPECT_TRUE(snapshot_emitted_outputs().empty());

  // The 999th candidate is still tried.
  fs::remove(dir_ / "photo (999).png");
  // Freeing only the last number shows the bound is inclusive: "(999)" is the 999th and final
  // candidate.
  written = write_beside_never_over(wanted, as_bytes("new"), false);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, dir_ / "photo (999).png");
}

// Runs `body` in a child process that cannot name a file through /proc, so the writer
// takes the placeholder's way, as on a file system that cannot hold a file without a name.
// Answers the child's exit status; 77 where the child cannot hide /proc.
int without_unnamed_files(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  // Child only: it gets a new mount namespace and makes the root recursively private, so the new
  // mount does not reach the parent's view. It then lays a 4 KiB tmpfs over /proc. _exit keeps the
  // test framework's exit handlers from running in the child.
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)
      ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  // A wait failure or a child killed by a signal gives -1, which the caller's EXPECT reports.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(WriterTest, ALeftoverTemporaryFileIsLeftAlone) {
  const std::string leftover = "photo.png" + part_suffix();
  put(dir_ / leftover, "someone else's");
  // The content never passes through a name of its own, so the leftover is in nobody's way.
  auto written = write_beside_never_over(dir_ / "photo.png", as_bytes("new"), true);
  ASSERT_TRUE(written);
  EXPECT_EQ(get(dir_ / "photo.png"), "new");
  EXPECT_EQ(get(dir_ / leftover), "someone else's");
  fs::remove(dir_ / "photo.png");
  // The child is forked with this thread's list in its memory, so the list is cleared here and the
  // child's count starts at zero.
  clear_emitted_outputs();

  // By the placeholder's way it fails the call, which leaves no placeholder; a failure after
  // the reservation is not retried under the next name.
  fs::remove(dir_ / leftover);
  const int status = without_unnamed_files([&] {
    // Made in the child, so the suffix carries the child's pid and matches the placeholder its
    // writer reserves.
    const std::string own = "photo.png" + part_suffix();  // this process's own
    put(dir_ / own, "someone else's");
    auto refused = write_beside_never_over(dir_ / "photo.png", as_bytes("new"), true);
    // Codes 1 to 6 tell the parent which check failed. Here the occupied placeholder must refuse
    // the write with file_exists.
    if (refused || refused.error().code != std::errc::file_exists) return 1;
    if (get(dir_ / own) != "someone else's" || names() != std::set<std::string>{own}) return 2;
    if (!snapshot_emitted_outputs().empty()) return 3;
    put(dir_ / "photo.png", "old");
    // With "photo.png" taken and the placeholder for "photo (2).png" held, the next call must
    // fail, and the names check below shows no "(3)" was tried.
    fs::rename(dir_ / own, dir_ / ("photo (2).png" + part_suffix()));
    if (write_beside_never_over(dir_ / "photo.png", as_bytes("new"), true)) return 4;
    if (names() != std::set<std::string>{"photo.png", "photo (2).png" + part_suffix()}) return 5;
    // A free name is written by that way too.
    auto fresh = write_beside_never_over(dir_ / "fresh.txt", as_bytes("made"), true);
    // Only the one successful write is listed.
    return fresh && get(*fresh) == "made" && snapshot_emitted_outputs().size() == 1 ? 0 : 6;
  });
  if (status == 77) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(status, 0);
}

// While a large file is written nobody sees its name, then they see all of it: no name is
// held empty, so a write stopped or failing half-way leaves no empty file in the folder.
TEST_F(WriterTest, ANameAppearsOnlyWithItsWholeContent) {
  const int probe = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // Where unnamed files cannot be made the writer uses a named placeholder, so this test is
  // skipped.
  if (probe < 0) GTEST_SKIP() << "this file system cannot hold a file without a name";
  ::close(probe);
  // 96 MiB keeps the write going long enough for the loop below to look at the folder many times.
  const std::string content(std::size_t{96} << 20, 'x');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_TRUE(write_beside_never_over(dir_ / "big.bin", as_bytes(content), true));
    done = true;
  });
  std::size_t looks = 0, partial = 0;
  while (!done) {
    for (const auto& e : fs::directory_iterator(dir_)) {
      ++looks;
      std::error_code ec;
      const auto size = fs::file_size(e.path(), ec);
      // A name that vanished between listing and sizing gives an error and is not counted; any
      // size short of the whole content is counted.
      if (!ec && size != content.size()) ++partial;
    }
  }
  writer.join();
  EXPECT_EQ(partial, 0u) << "of " << looks << " looks at a name";
  EXPECT_EQ(fs::file_size(dir_ / "big.bin"), content.size());
}

TEST_F(WriterTest, AWriteThatFailsMidwayLeavesNothingBehind) {
  // A file-size limit makes write() fail with EFBIG after a partial write, like a device that fills up.
  put(dir_ / "big.bin", "old");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, write returns EFBIG instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string content(10000, 'x');
  auto written = write_beside_never_over(dir_ / "big.bin", as_bytes(content), true);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  // Limit and handler were restored just above, before any assertion can return early.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, std::errc::file_too_large);
  // The old file keeps its content, and no partly written alternative or placeholder remains.
  EXPECT_EQ(names(), std::set<std::string>{"big.bin"});
  EXPECT_EQ(get(dir_ / "big.bin"), "old");
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
}

TEST_F(WriterTest, AFullFileSystemLeavesNothingBehind) {
  // A tiny tmpfs in a private mount namespace of a child process; skipped where mounting is not allowed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The 64 KiB tmpfs covers dir_ only inside the child's namespace, so the parent still sees its
    // own folder afterwards.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(77);
    put(dir_ / "notes.txt", "old");
    const std::string content(256 * 1024, 'x');
    auto written = write_beside_never_over(dir_ / "notes.txt", as_bytes(content), true);
    if (written) ::_exit(1);
    if (written.error().code != std::errc::no_space_on_device) ::_exit(2);
    if (names() != std::set<std::string>{"notes.txt"} || get(dir_ / "notes.txt") != "old") ::_exit(3);
    if (!snapshot_emitted_outputs().empty()) ::_exit(4);
    // A small write succeeding afterwards shows the failed one gave back the space it had taken.
    if (!write_beside_never_over(dir_ / "notes.txt", as_bytes("fits"), true)) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WriterTest, TheRegistryListsExportFilesOfThisThreadOnce) {
  // Recording is off, so the report is not listed. "again" lands on "n (2).txt" and is listed as a
  // separate entry.
  auto report = write_beside_never_over(dir_ / "r.json", as_bytes("{}"), false);
  auto notes = write_beside_never_over(dir_ / "n.txt", as_bytes("n"), true);
  auto again = write_beside_never_over(dir_ / "n.txt", as_bytes("n"), true);
  ASSERT_TRUE(report && notes && again);
  EXPECT_EQ(snapshot_emitted_outputs(), (std::vector<std::string>{notes->native(), again->native()}));

  std::vector<std::string> seen_there;
  std::thread other([&] {
    // A new thread starts with an empty list, and its own write does not reach this thread's list.
    seen_there = snapshot_emitted_outputs();
    (void)write_beside_never_over(dir_ / "other.txt", as_bytes("o"), true);
  });
  other.join();
  EXPECT_TRUE(seen_there.empty());
  EXPECT_EQ(snapshot_emitted_outputs().size(), 2u);

  // The next run clears first and counts only its own files.
  clear_emitted_outputs();
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
  auto next = write_beside_never_over(dir_ / "n.txt", as_bytes("n"), true);
  ASSERT_TRUE(next);
  EXPECT_EQ(snapshot_emitted_outputs(), std::vector<std::string>{next->native()});
}

// Many threads and processes aim at the same name in each round; the exclusive reservation
// must give every writer its own file.
TEST_F(WriterTest, ConcurrentWritersNeverShareOrLoseAFile) {
  // Lines per file are (writer * 7 + round) % 40 + 1. For example, writer 3 in round 2 gives 23 %
  // 40 + 1 = 24, so neighbouring writers differ in length. The processes use writer numbers 32 to
  // 35.
  constexpr int kThreads = 32, kProcesses = 4, kRounds = 500;
  const auto content = [](int writer, int round) {
    const std::string line = "writer " + std::to_string(writer) + " round " + std::to_string(round) + "\n";
    std::string out;
    for (int i = 0; i < 1 + (writer * 7 + round) % 40; ++i) out += line;
    return out;
  };
  // Memory-backed when the machine has it: the race is in the naming, not in the device.
  if (fs::is_directory("/dev/shm")) {
    std::string tmpl = "/dev/shm/pagefold-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    fs::remove_all(dir_);
    // The fixture folder is swapped for this one, so TearDown removes it.
    dir_ = tmpl;
  }
  const auto wanted = [&](int round) { return dir_ / ("f" + std::to_string(round) + ".txt"); };

  // Children block reading this pipe until every write end is closed. Each child closes its own
  // copy, and the parent closes its copy once thread 0 exists, so the reads return end-of-file and
  // processes race threads.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char c;
      (void)::read(go[0], &c, 1);
      for (int r = 0; r < kRounds; ++r) {
        // Processes write with recording off and leave through _exit, so no framework state runs
        // twice.
        if (!write_beside_never_over(wanted(r), as_bytes(content(kThreads + p, r)), false)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(go[0]);

  std::vector<std::vector<fs::path>> returned(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::barrier sync(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // The barrier makes all threads of a round call the writer together, all aiming at the
        // same name.
        sync.arrive_and_wait();
        auto written = write_beside_never_over(wanted(r), as_bytes(content(t, r)), true);
        if (written)
          returned[t].push_back(*written);
        else
          ++failures[t];
      }
      // Recording is on for threads, so each thread's list must hold exactly its successful
      // writes.
      if (snapshot_emitted_outputs().size() != returned[t].size()) ++failures[t];
    });
    if (t == 0) ::close(go[1]);  // let the processes start with the threads
  }
  for (auto& th : threads) th.join();
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  constexpr int kWriters = kThreads + kProcesses;
  std::set<std::string> all_returned;
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      ASSERT_EQ(get(returned[t][r]), content(t, r));
      all_returned.insert(returned[t][r].string());
    }
  }
  EXPECT_EQ(all_returned.size(), static_cast<std::size_t>(kThreads * kRounds));

  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    ++files;
    EXPECT_EQ(e.path().string().find(".part-"), std::string::npos) << e.path();
  }
  // 36 writers times 500 rounds gives 18,000 files, none of them a leftover placeholder.
  EXPECT_EQ(files, static_cast<std::size_t>(kWriters * kRounds));
  for (int r = 0; r < kRounds; ++r) {
    std::set<int> writers;
    for (int n = 1; n <= kWriters; ++n) {
      // Each round must fill the wanted name and "(2)" through "(36)" with no gap.
      const fs::path p = n == 1 ? wanted(r) : dir_ / ("f" + std::to_string(r) + " (" + std::to_string(n) + ").txt");
      const std::string text = get(p);
      // "writer " is 7 characters, so atoi reads the writer number from the first line.
      const int w = std::atoi(text.c_str() + 7);
      ASSERT_EQ(text, content(w, r)) << p;
      writers.insert(w);
    }
    // Each of the 36 writers appears once per round, so no file was shared or lost.
    ASSERT_EQ(writers.size(), static_cast<std::size_t>(kWriters)) << "round " << r;
  }
}

}  // namespace
}  // namespace pagefold
