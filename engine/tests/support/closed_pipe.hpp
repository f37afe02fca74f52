// Runs a program whose standard output and error are a pipe nobody reads any more, as when
// `pagefold … | head -1` has already exited. Shared by the engine's and the app's tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "section_builder.hpp"

extern char** environ;

namespace pagefold::fixture {

// The wait status of the finished program, or -1 when it could not be started. SIGPIPE
// starts at its default action whatever the test runner set, so a program that does not
// guard itself dies of it.
inline int run_into_closed_pipe(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// A section whose console summary is longer than a stdio buffer: 25 pages with long titles
// and previews of three-byte characters, so the console is written to while the summary
// is still being printed, before any export.
inline ByteVec section_with_a_long_summary() {
  std::vector<TextSpec> pages;
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\u8A9E";
  for (int i = 1; i <= 25; ++i) pages.push_back({wide + " " + std::to_string(i), std::to_string(i) + " " + wide});
  return packaging_with(pages);
}

}  // namespace pagefold::fixture
