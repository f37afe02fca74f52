// The run driver: one recovery run from a Config, on the console or into memory.
#pragma once

#include <ostream>
#include <string>

#include "pagefold/options.hpp"

namespace pagefold {

int run_with_config_writing(Config config, std::ostream& out, std::ostream& err);
int run_with_config(Config config);

struct CapturedRun {
  int exit_code = 0;
  std::string out;  // valid UTF-8: invalid sequences became U+FFFD
  std::string err;
};
CapturedRun run_capturing(Config config);

}  // namespace pagefold
