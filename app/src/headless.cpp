#include "headless.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "pagefold/options.hpp"
#include "pagefold/run.hpp"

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
  return run_with_config(parse_args_from(args));
}

}  // namespace pagefold::app
