// The run driver: one recovery run from a Config, on the console or into memory.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pagefold/options.hpp"

namespace pagefold {

int run_with_config_writing(Config config, std::ostream& out, std::ostream& err);
int run_with_config(Config config);

// What a run put in place, named as the writer answered (numbered alternatives included).
// Paths are the file system's own bytes, not necessarily UTF-8.
struct RunOutputs {
  std::optional<std::string> report;    // the recovery report
  std::optional<std::string> notebook;  // the HTML notebook's index page
  std::optional<std::string> text;      // the plain-text notes
  std::size_t export_files = 0;         // export files put in place and still there at the end
};

struct CapturedRun {
  int exit_code = 0;
  std::string out;  // valid UTF-8: invalid sequences became U+FFFD
  std::string err;
  RunOutputs outputs;
};
CapturedRun run_capturing(Config config);

}  // namespace pagefold
