// The steps after the console summary: exports decision, HTML, report, text, and the end.
#pragma once

#include <ostream>
#include <vector>

#include "pagefold/options.hpp"
#include "pagefold/run.hpp"
#include "readers/sections.hpp"
#include "run/report.hpp"

namespace pagefold {

// Writes what `config` asks for and returns the run's exit code (0, 1 or 4); `outputs`
// learns what was put in place. The recovered files are let go of as soon as the HTML step
// is done with them.
int finish_run(const Config& config, RecoveryReport& report, std::vector<RecoveredAttachment>& attachments,
               std::ostream& out, std::ostream& err, RunOutputs& outputs);

}  // namespace pagefold
