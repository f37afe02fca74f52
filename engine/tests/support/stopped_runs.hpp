// Stops real runs of a program at random moments with SIGINT, SIGTERM or SIGHUP, and checks
// each against an uninterrupted run of the same command: every file a stopped run left is
// byte-equal to the uninterrupted run's file of that name, no temporary or empty reserved
// file remains, no working folder is left in the run's temporary folder, and the run ended
// as stopped by that signal (or finished first, with everything). Shared by the engine's and
// the app's tests, and by the longer campaign of scripts/stop-campaign.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pagefold/stop_signals.hpp"

extern char** environ;

namespace pagefold::fixture {

struct StopTally {
  int runs = 0;
  int stopped = 0;         // ended by the signal after the engine had started
  int stopped_early = 0;   // ended by the signal before it could watch for one: nothing made yet
  int finished_first = 0;  // the signal came after the end
  std::map<int, int> by_signal;
  std::int64_t whole_run_us = 0, writing_from_us = 0;  // the quicker whole run's
  std::vector<std::string> faults;                     // one line per broken promise
};

namespace stopped_runs_detail {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below `root`, by its path relative to it.
inline std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().lexically_relative(root).string()] = slurp(it->path());
  }
  return files;
}

// Starts `argv` in `cwd` with the stop signals at their defaults and unblocked, whatever the
// test runner set, output to files beside the folder and TMPDIR pointed at `temp`.
inline pid_t start(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& temp, const fs::path& out,
                   const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.emplace_back(*e);
  }
  env_text.push_back("TMPDIR=" + temp.string());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> text = argv;
  std::vector<char*> args;
  for (std::string& a : text) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

inline int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct WholeRun {
  int status = -1;
  std::chrono::microseconds took{0};
  std::chrono::microseconds first_file{0};  // when something first appeared in its folder
};

// Runs the command to its end, watching for its first output.
inline WholeRun run_whole(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& temp,
                          const fs::path& out, const fs::path& err) {
  using clock = std::chrono::steady_clock;
  WholeRun whole;
  fs::create_directories(folder);
  fs::create_directories(temp);
  const auto began = clock::now();
  const pid_t pid = start(argv, folder, temp, out, err);
  if (pid < 0) return whole;
  bool seen = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &whole.status, WNOHANG);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - began);
    if (!seen && !fs::is_empty(folder)) {
      seen = true;
      whole.first_file = now;
    }
    if (done == pid) {
      whole.took = now;
      break;
    }
    if (done < 0 && errno != EINTR) return whole;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!seen) whole.first_file = whole.took;
  return whole;
}

}  // namespace stopped_runs_detail

// Runs `argv` (relative output names, an absolute input) twice whole, in `work`/reference
// and `work`/again, whose files must be the same, then `runs` times in folders of their own,
// each stopped after a random delay: for half of the runs at any moment of a whole run, for
// the other half once it has begun to write. Each run's folder is removed once checked.
inline StopTally stop_runs_at_random(const std::vector<std::string>& argv, const std::filesystem::path& work, int runs,
                                     std::uint64_t seed) {
  namespace fs = std::filesystem;
  using namespace stopped_runs_detail;
  StopTally tally;
  const WholeRun first =
      run_whole(argv, work / "reference", work / "reference-tmp", work / "reference.out", work / "reference.err");
  const WholeRun second = run_whole(argv, work / "again", work / "again-tmp", work / "again.out", work / "again.err");
  if (!WIFEXITED(first.status) || !WIFEXITED(second.status)) {
    tally.faults.push_back("a whole run did not end by itself");
    return tally;
  }
  const int whole_code = WEXITSTATUS(first.status);
  const auto expected = files_below(work / "reference");
  if (files_below(work / "again") != expected) tally.faults.push_back("two whole runs made different files");
  // The quicker of the two, so that most stops come before the end.
  const WholeRun& quick = first.took < second.took ? first : second;
  const auto whole_us = static_cast<std::uint64_t>(quick.took.count());
  const auto writing_from = static_cast<std::uint64_t>(quick.first_file.count());
  tally.whole_run_us = quick.took.count();
  tally.writing_from_us = quick.first_file.count();

  std::mt19937_64 random(seed);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < runs; ++i) {
    const int sig = signals[random() % 3];
    // Half of the stops come at any moment; the other half once this run has begun to write.
    const bool while_writing = i % 2 == 1;
    const std::uint64_t window = while_writing ? whole_us - writing_from : whole_us;
    const auto delay = std::chrono::microseconds(random() % (window + 1));
    const std::string name = "run-" + std::to_string(i);
    const fs::path folder = work / name, temp = work / (name + "-tmp");
    const fs::path out = work / (name + ".out"), err = work / (name + ".err");
    fs::create_directories(folder);
    fs::create_directories(temp);
    const std::string what = name + " (signal " + std::to_string(sig) + " after " + std::to_string(delay.count()) +
                             " us" + (while_writing ? " of writing" : "") + ", seed " + std::to_string(seed) + "): ";

    const pid_t pid = start(argv, folder, temp, out, err);
    if (pid < 0) {
      tally.faults.push_back(what + "could not be started");
      continue;
    }
    if (while_writing) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(3 * whole_us);
      while (fs::is_empty(folder) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, sig);
    const int status = wait_for(pid);
    ++tally.runs;
    ++tally.by_signal[sig];

    const auto left = files_below(folder);
    const std::string said = slurp(err);
    if (WIFSIGNALED(status) && WTERMSIG(status) == sig) {
      const bool engine_started = said.ends_with(kStoppedSentence);
      ++(engine_started ? tally.stopped : tally.stopped_early);
      if (!engine_started && !left.empty()) tally.faults.push_back(what + "files were made before stops were watched");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == whole_code) {
      ++tally.finished_first;
      if (left != expected) tally.faults.push_back(what + "finished, but its files differ from the whole run's");
    } else {
      tally.faults.push_back(what + "ended with wait status " + std::to_string(status));
    }
    for (const auto& [path, content] : left) {
      const auto same = expected.find(path);
      if (path.find(".part-") != std::string::npos) tally.faults.push_back(what + "a temporary file is left: " + path);
      if (same == expected.end())
        tally.faults.push_back(what + "a file the whole run does not make: " + path);
      else if (same->second != content)
        tally.faults.push_back(what + path + " differs from the whole run's (" + std::to_string(content.size()) +
                               " bytes, not " + std::to_string(same->second.size()) + ")");
    }
    if (!fs::is_empty(temp)) tally.faults.push_back(what + "the working folder is left in the temporary folder");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(temp, ignored);
    fs::remove(out, ignored);
    fs::remove(err, ignored);
  }
  return tally;
}

}  // namespace pagefold::fixture
