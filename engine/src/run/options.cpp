/*
 * Holds the usage text and turns the command-line arguments into a Config in one left-to-right
 * pass.
 */
#include "pagefold/options.hpp"

#include <iostream>

namespace pagefold {

const std::string_view kUsageText =
    "Usage: pagefold [OPTIONS]\n"
    "\n"
    "Recover your own page titles and note text from a OneNote .one section\n"
    "file. Local-only, read-only, no account and no OneNote required.\n"
    "\n"
    "OPTIONS:\n"
    "  -f, --file <PATH>        Path to the OneNote .one section file\n"
    "  -r, --report <PATH>      Write a JSON recovery report to PATH\n"
    "  -t, --text <PATH>        Write recovered notes as plain text to PATH\n"
    "  -e, --export-dir <DIR>   Write a readable HTML notebook to DIR\n"
    "  -h, --help               Show this help\n";

Config parse_args_from(std::span<const std::string> args) {
  Config config;
  // Later arguments override earlier ones, so with two file paths the last one wins.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* target = nullptr;
    bool is_file = false;
    // -l and --library also set the file path, though the usage text does not list them.
    if (arg == "-f" || arg == "--file" || arg == "-l" || arg == "--library") {
      is_file = true;
    } else if (arg == "-r" || arg == "--report") {
      target = &config.report_path;
    } else if (arg == "-t" || arg == "--text") {
      target = &config.text_path;
    } else if (arg == "-e" || arg == "--export-dir") {
      target = &config.export_dir;
    } else if (arg == "--preview-only") {
      config.preview_only = true;
      continue;
    } else if (arg == "--quarve-run") {
      // --quarve-run is accepted and ignored.
      continue;
    } else if (arg == "-h" || arg == "--help") {
      // Help prints the usage at once and parsing goes on, so the other options still take effect.
      std::cout << kUsageText << std::flush;
      config.help_requested = true;
      continue;
    } else {
      // Any argument not recognised, even one starting with '-', is taken as the file path.
      config.file_path = arg;
      continue;
    }
    // An option that wants a value: the next argument is it, whatever it looks like. With
    // nothing after it the option is dropped, and so is the rest of the (empty) list.
    if (i + 1 >= args.size()) break;
    const std::string& value = args[++i];
    if (is_file) {
      config.file_path = value;
    } else {
      *target = value;
    }
  }
  return config;
}

}  // namespace pagefold
