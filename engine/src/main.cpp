// The `pagefold` command: parse the arguments, run on the console, exit with the run's code.
#include <csignal>
#include <string>
#include <vector>

#include "pagefold/options.hpp"
#include "pagefold/run.hpp"
#include "pagefold/stop_signals.hpp"

int main(int argc, char** argv) {
  // A reader that closes our output early (`| head`) must not end the run: the console
  // write fails quietly and every export is still written.
  std::signal(SIGPIPE, SIG_IGN);
  pagefold::end_cleanly_on_stop_signals();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pagefold::run_with_config(pagefold::parse_args_from(args));
}
