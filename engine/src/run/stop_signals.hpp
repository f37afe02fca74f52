// What a stop signal must take back: the names this thread has made and not yet finished.
// Only the thread that end_cleanly_on_stop_signals() was called on records anything; on
// every other thread, and in a process that never called it, these do nothing.
#pragma once

#include <signal.h>

#include <filesystem>

namespace pagefold::stop {

// In the order a stop removes them.
enum class Held { Part, Placeholder, Copy, Folder };

// Holds the stop signals back on this thread while a name changes hands (made and recorded,
// or finished and forgotten), so that a stop sees either both steps or neither: it never
// removes a finished file nor misses a half-made one. Keep it around those steps only.
class Transition {
 public:
  Transition() noexcept;
  ~Transition();
  Transition(const Transition&) = delete;
  Transition& operator=(const Transition&) = delete;

 private:
  bool blocked_ = false;
  sigset_t before_{};
};

// Inside a Transition: `path` is now made by this run and not finished / no longer so.
void hold(Held which, const std::filesystem::path& path) noexcept;
void let_go(Held which) noexcept;

}  // namespace pagefold::stop
