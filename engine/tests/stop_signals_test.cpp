/*
 * Tests that stop signals end the engine cleanly once end_cleanly_on_stop_signals is called. Every
 * path registered with stop::hold and not let go must be deleted, finished files kept,
 * kStoppedSentence printed to standard error, and the process ended by the signal it received.
 * Each case runs in a forked child, so neither the handler nor the death by signal reaches the
 * test runner. The fixture gives every test a fresh folder. stop::Transition scopes bracket the
 * moments when held names change, and a stop during one must wait for it to end. The last test
 * stops real runs of the pagefold command at random and counts what each run leaves.
 */
#include "run/stop_signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pagefold/stop_signals.hpp"
#include "section_builder.hpp"
#include "stopped_runs.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

class StopSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed when the machine has it, so that many runs fit in a few seconds;
    // scripts/stop-campaign may name a folder on a disk, where every file is synced.
    const char* chosen = std::getenv("PAGEFOLD_STOP_DIR");
    // An empty PAGEFOLD_STOP_DIR counts as unset. Without it, /dev/shm is used when it exists,
    // otherwise the system temporary folder.
    const fs::path base = chosen != nullptr && *chosen != '\0' ? fs::path(chosen)
                          : fs::is_directory("/dev/shm")       ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path();
    std::string tmpl = (base / "pagefold-stop-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl's own buffer, so tmpl holds the created folder's real
    // name when it succeeds.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  void make(const fs::path& p, std::string_view content = {}) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any later hold or rename.
    std::ofstream(dir_ / p, std::ios::binary) << content;
  }
  bool there(const fs::path& p) const { return fs::exists(dir_ / p); }

  // Runs `body` in a child that watches for stops, its standard error in a file; answers the
  // wait status.
  template <class Body>
  int in_child(const Body& body) {
    // Only the child installs the stop handling; the parent just waits, so a signal here ends the
    // child alone.
    const pid_t child = ::fork();
    if (child == 0) {
      // Standard error is pointed at stderr.txt before the handler is installed, so the sentence
      // the handler writes lands where said can read it.
      const int err = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      end_cleanly_on_stop_signals();
      // After body returns, _exit(0) skips the test framework's exit handling in the child; a zero
      // exit shows the stop never ended the process.
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }
  std::string said() const { return read(dir_ / "stderr.txt"); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(StopSignalsTest, AStopRemovesWhatIsHeldAndNothingFinished) {
  const int status = in_child([&] {
    // done.html is made before any Transition and never held, so it must survive the stop.
    make("done.html", "finished");
    {
      // The four holds are made inside a Transition but never let go, so all of them are still
      // held when the signal comes after the scope.
      const stop::Transition made;
      make("page.html");
      stop::hold(stop::Held::Placeholder, dir_ / "page.html");
      make("page.html.part-1", "half");
      stop::hold(stop::Held::Part, dir_ / "page.html.part-1");
      fs::create_directory(dir_ / "work");
      stop::hold(stop::Held::Folder, dir_ / "work");
      make("work/Section.one", "copy of the notes");
      stop::hold(stop::Held::Copy, dir_ / "work/Section.one");
    }
    ::raise(SIGTERM);
  });
  // WIFSIGNALED must hold: an ordinary _exit would mean the handler did not re-raise the signal.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(said(), kStoppedSentence);
  EXPECT_TRUE(there("done.html"));
  // Removing the folder work must also take the held copy inside it.
  for (const char* gone : {"page.html", "page.html.part-1", "work"}) EXPECT_FALSE(there(gone)) << gone;
}

// A stop that comes while a name changes hands waits for the change; one that another
// thread takes is handed to the engine's thread, which takes it only after the change.
TEST_F(StopSignalsTest, AStopDuringAChangeWaitsForItWhicheverThreadTakesIt) {
  for (const bool other_thread : {false, true}) {
    SCOPED_TRACE(other_thread ? "taken by another thread" : "taken by the engine's thread");
    // Both files exist before the holds, so only the rename inside the second Transition can make
    // page.html read "whole".
    const int status = in_child([&] {
      make("page.html");
      make("page.html.part-1", "whole");
      {
        const stop::Transition made;
        stop::hold(stop::Held::Placeholder, dir_ / "page.html");
        stop::hold(stop::Held::Part, dir_ / "page.html.part-1");
      }
      {
        const stop::Transition finished;
        if (other_thread) {
          // A thread that lets stops through, as one started before the change would.
          std::thread([] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            ::raise(SIGINT);
          }).join();
        } else
          ::raise(SIGINT);
        // The rename and both let_go calls still run after the raise, so the stop is held back
        // until the Transition ends. page.html then holds "whole" and is no longer held, so it is
        // kept.
        fs::rename(dir_ / "page.html.part-1", dir_ / "page.html");
        stop::let_go(stop::Held::Part);
        stop::let_go(stop::Held::Placeholder);
      }
      ::_exit(3);  // the stop must have ended the child when the change was complete
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(read(dir_ / "page.html"), "whole");
    EXPECT_EQ(said(), kStoppedSentence);
    // Removed so the second round starts with no page.html left from the first.
    fs::remove(dir_ / "page.html");
  }
}

// Runs in the test process itself, where end_cleanly_on_stop_signals was never called.
TEST_F(StopSignalsTest, WithoutWatchingNothingIsRecordedOrHeldBack) {
  make("page.html");
  {
    const stop::Transition made;
    stop::hold(stop::Held::Placeholder, dir_ / "page.html");
    sigset_t now;
    // A null new set with SIG_BLOCK changes nothing; the call only reads the current mask.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
    EXPECT_FALSE(sigismember(&now, SIGINT));
  }
  stop::let_go(stop::Held::Placeholder);
  // Nothing was recorded, so letting go after the Transition leaves the file in place.
  EXPECT_TRUE(there("page.html"));
}

// ---- Real runs of the `pagefold` command, stopped at random moments ----

struct Shape {
  // Shown in the trace and the printed summary.
  const char* name;
  // Builds the section file's bytes anew for each shape.
  fx::ByteVec (*make)();
};

// Each makes a run of a few tenths of a second, most of it writing.
fx::ByteVec many_pages() {
  // 150 pages of 4000 repeated letters each, followed by text holding & and <, plus four 256 KiB
  // files of different kinds.
  std::vector<fx::TextSpec> pages;
  for (int i = 1; i <= 150; ++i)
    pages.push_back({std::string(4000, static_cast<char>('a' + i % 26)) + " & <" + std::to_string(i) + ">",
                     "Page " + std::to_string(i)});
  std::vector<fx::ByteVec> blobs;
  for (const char* kind : {"PNG", "PDF", "ZIP/Office", "WAV"}) blobs.push_back(fx::signature_blob(kind, 256 << 10));
  return fx::packaging_with(pages, blobs);
}

// Three pages sharing 1 MiB of double quotes, in the revision store form.
fx::ByteVec few_large_pages() { return fx::escape_heavy_section('"', 1 << 20, 3); }

fx::ByteVec large_attachments() {
  std::vector<fx::ByteVec> blobs;
  // Four 2 MiB files, ZIP/Office for even i and PDF for odd, beside a single short page.
  for (int i = 0; i < 4; ++i) blobs.push_back(fx::signature_blob(i % 2 ? "PDF" : "ZIP/Office", 2 << 20));
  return fx::packaging_with({{"A page beside the files", "Files"}}, blobs);
}

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  // atoi gives 0 for text that is not a number, so a bad value means zero runs rather than the
  // fallback.
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

TEST_F(StopSignalsTest, StoppedRunsLeaveOnlyFinishedFilesEqualToAWholeRunsFiles) {
  const char* bin = std::getenv("PAGEFOLD_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "run through ctest to find the pagefold command";
  const fs::path pagefold = fs::path(bin) / "engine" / "pagefold";
  // scripts/stop-campaign asks for more runs and a seed of its own.
  const int runs = env_or("PAGEFOLD_STOP_RUNS", 4);
  // When PAGEFOLD_STOP_SEED is not set the seed is random, and it is printed below so a failing
  // set of runs can be repeated with it.
  const std::uint64_t seed = std::getenv("PAGEFOLD_STOP_SEED")
                                 ? std::strtoull(std::getenv("PAGEFOLD_STOP_SEED"), nullptr, 10)
                                 : std::random_device{}();
  const Shape shapes[] = {
      {"many pages and files", many_pages},
      {"a few pages of escaped text", few_large_pages},
      {"large attachments", large_attachments},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Each shape has its own folder under dir_, so the outputs of one shape cannot mix with
    // another's.
    const fs::path work = dir_ / shape.name;
    fs::create_directories(work);
    fx::write_file(work / "section.one", fx::view(shape.make()));
    fx::StopTally tally =
        fx::stop_runs_at_random({pagefold.string(), "--file", (work / "section.one").string(), "--export-dir", "out",
                                 "--report", "report.json", "--text", "notes.txt"},
                                work, runs, seed);
    // Each fault becomes a separate failure, so one bad run does not hide the others.
    for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
    EXPECT_EQ(tally.runs, runs);
    // The summary gives the timing of an unstopped run and how the stops fell, per signal.
    std::cout << "[ stops    ] " << shape.name << " (a whole run " << tally.whole_run_us / 1000 << " ms, writing from "
              << tally.writing_from_us / 1000 << " ms): " << tally.runs << " runs (seed " << seed << "), "
              << tally.stopped << " stopped, " << tally.stopped_early << " stopped before the engine started, "
              << tally.finished_first << " finished first; SIGINT " << tally.by_signal[SIGINT] << ", SIGTERM "
              << tally.by_signal[SIGTERM] << ", SIGHUP " << tally.by_signal[SIGHUP] << "\n";
  }
}

}  // namespace
}  // namespace pagefold
