// The recovery report as the JSON document written beside the export.
#pragma once

#include <string>

#include "run/report.hpp"

namespace pagefold {

// Pretty JSON, two-space indent, ending in exactly one line feed.
std::string to_json(const RecoveryReport& report);

}  // namespace pagefold
