/*
 * Runs the built GUI executable as a child process in a fresh temporary folder. The tests check
 * which command lines take the headless engine path, what they print and which exit codes they end
 * with. The fixture's run() spawns the binary with both output streams sent to files in that
 * folder, optionally with the display variables removed, then waits for it and reads both streams
 * back. Other tests hand the same binary to shared helpers that close its output pipe or stop it
 * at random moments, and the last test calls the argument check directly.
 */
#include "headless.hpp"

#include "closed_pipe.hpp"
#include "samples.hpp"
#include "stopped_runs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

// The process environment, copied into each child so that it differs only by the display variables
// that are removed.
extern char** environ;

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// code stays -1 when the child could not be spawned or did not exit normally.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Headless : public ::testing::Test {
 protected:
  // The process id plus a steady-clock count gives each test its own folder, even when runs
  // overlap.
  fs::path dir =
      fs::temp_directory_path() / ("pagefold-headless-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the real executable in `dir`, as a user would from a shell.
  Outcome run(const Texts& args, bool without_display = false) {
    // argv[0] is the binary's full path; posix_spawn runs that path directly and does not search
    // PATH.
    std::vector<std::string> argv_text = {PAGEFOLD_GUI_BIN};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into argv_text, which must outlive the spawn call.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto out_path = dir / "stdout.txt";
    const auto err_path = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened in the child before the program starts, and any earlier
    // output is truncated.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A glibc extension: the child starts inside dir, so relative paths such as r.json land there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      // Dropping these three variables leaves GTK with no display to open, so any windowed
      // start-up must fail.
      if (without_display &&
          (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("GDK_BACKEND=")))
        continue;
      env_text.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome o;
    // A failed spawn returns the default Outcome, with code -1 and empty texts.
    if (rc != 0) return o;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is reported as -1 as well.
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = read_file(out_path);
    o.err = read_file(err_path);
    // The capture files are removed so that later checks on the folder see only what the program
    // itself wrote.
    fs::remove(out_path);
    fs::remove(err_path);
    return o;
  }
};

TEST_F(Headless, HelpAnywhereGivesTheUsageLineAndTwoWithoutRunningTheEngine) {
  // --help or -h anywhere, before or after the switch, takes precedence over a run.
  const Texts cases[] = {
      {"--quarve-run", "--file", "x.one", "--report", "r.json", "--help"},
      {"--file", "-h", "--quarve-run", "--report", "r.json"},
      {"-h", "--quarve-run"},
  };
  for (const auto& args : cases) {
    const auto o = run(args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, kGuiUsageLine);
    EXPECT_EQ(o.out, "");
    // No report file means the engine never started.
    EXPECT_FALSE(fs::exists(dir / "r.json"));
  }
}

TEST_F(Headless, TheSwitchAloneRunsTheEngineOnItsDefaultInput) {
  const auto o = run({"--quarve-run"});
  // With no --file the engine looks for Section.one in the working folder, which is empty, so it
  // exits with 2.
  EXPECT_EQ(o.code, 2) << "Section.one is not in the folder";
  EXPECT_NE(o.out.find("Section.one"), std::string::npos) << o.out;
}

TEST_F(Headless, PassesTheEnginesRunAndExitCodeThrough) {
  // Skips when the sample files are not available.
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const fs::path sample = fixture::samples_dir() / "tika" / "testOneNote2016.one";
  const auto o = run(
      {"--file", sample.string(), "--quarve-run", "--report", "r.json", "--export-dir", "out", "--text", "notes.txt"});
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_TRUE(fs::exists(dir / "r.json"));
  EXPECT_TRUE(fs::exists(dir / "out" / "index.html"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_FALSE(fs::exists(dir / "preview-staging")) << "no working folder of the app's own";
  EXPECT_EQ(o.err, "");

  // A missing input file ends with 2 and writes no report.
  const auto missing = run({"--quarve-run", "--file", "nothing-here.one", "--report", "r2.json"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_FALSE(fs::exists(dir / "r2.json"));
}

// Standard output and error are a pipe whose reader has gone: the run still exports
// everything and ends with its own exit code.
TEST_F(Headless, AClosedPipeDoesNotEndTheRun) {
  fixture::write_file(dir / "long.one", fixture::view(fixture::section_with_a_long_summary()));
  const int status = fixture::run_into_closed_pipe({PAGEFOLD_GUI_BIN, "--quarve-run", "--file", "long.one", "--report",
                                                    "r.json", "--export-dir", "out", "--text", "notes.txt"},
                                                   dir);
  // The run must have exited normally, not been ended by a signal such as SIGPIPE, before its code
  // is read.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(dir / "r.json"));
  EXPECT_TRUE(fs::exists(dir / "out" / "index.html"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

// Stopped at random moments, a headless run leaves only finished files, as the engine's
// own command does.
TEST_F(Headless, AStoppedRunLeavesOnlyFinishedFiles) {
  // In memory where the machine has it, so that the runs take a second or two.
  const fs::path work = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") / dir.filename() : dir / "work";
  fs::create_directories(work);
  std::vector<fixture::TextSpec> pages;
  // One hundred pages of 4000 characters each, plus a 1 MiB blob (1 << 20 bytes) tagged as PDF,
  // make the input large enough for a stop to fall in the middle of the run.
  for (int i = 1; i <= 100; ++i) pages.push_back({std::string(4000, '"'), "Page " + std::to_string(i)});
  fixture::write_file(work / "section.one",
                      fixture::view(fixture::packaging_with(pages, {fixture::signature_blob("PDF", 1 << 20)})));
  // Four runs in work, seeded from std::random_device; each fault the helper reports becomes a
  // separate test failure below.
  const auto tally =
      fixture::stop_runs_at_random({PAGEFOLD_GUI_BIN, "--quarve-run", "--file", (work / "section.one").string(),
                                    "--export-dir", "out", "--report", "report.json", "--text", "notes.txt"},
                                   work, 4, std::random_device{}());
  // The work folder is removed before the faults are reported, because it may lie outside dir and
  // TearDown would miss it.
  fs::remove_all(work);
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(tally.runs, 4);
}

// Without a display the windowed start-up is the one that fails, which shows it was chosen.
TEST_F(Headless, EverythingElseStartsTheWindowAndAFailedShellEndsWith101) {
  // None of these is exactly the switch, so the windowed path is taken; exit code 101 together
  // with the error line shows that it failed for lack of a display.
  for (const auto& args :
       {Texts{}, Texts{"-h"}, Texts{"--help"}, Texts{"--quarve-run=1"}, Texts{"--QUARVE-RUN"}, Texts{"-quarve-run"}}) {
    const auto o = run(args, true);
    EXPECT_EQ(o.code, 101) << (args.empty() ? "" : args[0]);
    EXPECT_NE(o.err.find("error while running the quarve GUI: "), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST(HeadlessSwitch, OnlyTheWholeArgumentSelectsHeadlessMode) {
  // The switch may appear at any position in the arguments.
  EXPECT_TRUE(wants_headless(Texts{"--quarve-run"}));
  EXPECT_TRUE(wants_headless(Texts{"--file", "a.one", "--quarve-run"}));
  // Matching is exact and case-sensitive: a value suffix, a single dash or a leading space all
  // fail to match.
  for (const auto& args : {Texts{}, Texts{"--quarve-run=1"}, Texts{"--QUARVE-RUN"}, Texts{"-quarve-run"},
                           Texts{"--help"}, Texts{"-h"}, Texts{" --quarve-run"}})
    EXPECT_FALSE(wants_headless(args)) << (args.empty() ? "" : args[0]);
}

}  // namespace
}  // namespace pagefold::app
