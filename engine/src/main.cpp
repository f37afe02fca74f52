// The `pagefold` command: parse the arguments, run on the console, exit with the run's code.
#include <string>
#include <vector>

#include "options.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pagefold::run_with_config(pagefold::parse_args_from(args));
}
