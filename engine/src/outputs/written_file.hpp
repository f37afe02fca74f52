// The record of each recovered file an export step wrote, or did not write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/report.hpp"

namespace pagefold {

struct WrittenAttachment {
  // The name the step asked for: the report's name, or its preview name. The writer may
  // have had to take a numbered alternative of it, which is then `written_name`.
  std::string asked_name;
  std::string written_name;
  std::uint64_t written_len = 0;
  WrittenAs outcome = WrittenAs::NotWritten;
};

struct HtmlExportResult {
  std::uint64_t files_written = 0;
  std::vector<WrittenAttachment> written;
  std::optional<std::filesystem::path> index;  // full mode: where index.html went
};

}  // namespace pagefold
