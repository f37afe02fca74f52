// The engine's options, parsed from one argument list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pagefold {

struct Config {
  std::string file_path = "Section.one";
  std::optional<std::string> report_path;
  std::optional<std::string> export_dir;
  std::optional<std::string> text_path;
  bool preview_only = false;
  bool help_requested = false;
};

// Arguments without the program name. Never fails; prints the usage text on stdout for
// each help flag.
Config parse_args_from(std::span<const std::string> args);

extern const std::string_view kUsageText;

}  // namespace pagefold
