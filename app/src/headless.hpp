// The app's executable on the command line: with --quarve-run it runs the engine once on
// the console and never opens a window.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pagefold::app {

inline constexpr std::string_view kHeadlessSwitch = "--quarve-run";
inline constexpr std::string_view kGuiUsageLine =
    "usage: pagefold-gui --quarve-run --file <path> --report <path> --export-dir <path> [--text <path>] "
    "[--preview-only]\n";

// Whole arguments after the program name, compared exactly.
bool wants_headless(std::span<const std::string> args);

// The usage line and 2 for a help flag anywhere; otherwise the engine's run on the
// console with all arguments, the switch included, and its exit code.
int run_headless(std::span<const std::string> args);

}  // namespace pagefold::app
