#include "headless.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "pagefold/options.hpp"
#include "pagefold/run.hpp"
#include "pagefold/stop_signals.hpp"

namespace pagefold::app {

bool wants_headless(std::span<const std::string> args) {
  return std::ranges::find(args, kHeadlessSwitch) != args.end();
}

int run_headless(std::span<const std::string> args) {
  if (std::ranges::any_of(args, [](const std::string& a) { return a == "-h" || a == "--help"; })) {
    std::fwrite(kGuiUsageLine.data(), 1, kGuiUsageLine.size(), stderr);
    std::fflush(stderr);
    return 2;
  }
  // As for the engine's own command: a closed output stream must not end the run.
  std::signal(SIGPIPE, SIG_IGN);
  // The process is this one run's, so a stop may end it, after taking back what is half-made.
  end_cleanly_on_stop_signals();
  return run_with_config(parse_args_from(args));
}

}  // namespace pagefold::app
