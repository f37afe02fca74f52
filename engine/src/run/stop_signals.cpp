#include "run/stop_signals.hpp"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "pagefold/stop_signals.hpp"

namespace pagefold {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kHeldKinds = 4;

// Fixed buffers, since the handler may neither allocate nor lock. A path the kernel accepted
// is shorter than PATH_MAX, so a name that was made always fits.
struct HeldName {
  volatile sig_atomic_t held = 0;
  char path[PATH_MAX];
};
HeldName g_held[kHeldKinds];

// The engine's thread, where the handler does its work; 0 while stops are not watched.
std::atomic<pid_t> g_engine_thread{0};
thread_local bool t_watched = false;

sigset_t stop_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// Async-signal-safe throughout: unlink, rmdir, write, sigaction, raise, _exit.
extern "C" void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const pid_t engine = g_engine_thread.load(std::memory_order_relaxed);
  if (engine != 0 && ::gettid() != engine) {
    // Another thread took it while the engine's thread held it back: the engine's thread
    // gets it once its name has changed hands, never in the middle.
    ::tgkill(::getpid(), engine, sig);
    errno = saved_errno;
    return;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (std::size_t i = 0; i < kHeldKinds; ++i) {
    if (g_held[i].held == 0) continue;
    if (static_cast<stop::Held>(i) == stop::Held::Folder)
      ::rmdir(g_held[i].path);
    else
      ::unlink(g_held[i].path);
  }
  for (std::size_t done = 0; done < kStoppedSentence.size();) {
    const ssize_t n = ::write(STDERR_FILENO, kStoppedSentence.data() + done, kStoppedSentence.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Ended by the signal itself, so that a shell also stops the script that ran us.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

void end_cleanly_on_stop_signals() {
  t_watched = true;
  g_engine_thread.store(::gettid(), std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_set();  // one stop at a time
  action.sa_flags = SA_RESTART;
  for (const int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
}

namespace stop {

Transition::Transition() noexcept {
  if (!t_watched) return;
  const sigset_t set = stop_set();
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &set, &before_) == 0;
}

Transition::~Transition() {
  // A stop that came meanwhile is delivered here, after the change is complete.
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void hold(Held which, const std::filesystem::path& path) noexcept {
  if (!t_watched) return;
  HeldName& slot = g_held[static_cast<std::size_t>(which)];
  const std::string& text = path.native();
  if (text.size() >= sizeof slot.path) return;
  std::memcpy(slot.path, text.c_str(), text.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot.held = 1;
}

void let_go(Held which) noexcept {
  if (!t_watched) return;
  g_held[static_cast<std::size_t>(which)].held = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace stop

}  // namespace pagefold
