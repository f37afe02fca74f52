// How a command-line run ends when it is stopped (Ctrl-C, a kill, a closed terminal).
#pragma once

#include <string_view>

namespace pagefold {

// The one line written on standard error when a run is stopped.
inline constexpr std::string_view kStoppedSentence =
    "I was stopped before the end: every file I finished is complete, nothing half-written was left behind, and "
    "your original is exactly as it was.\n";

// For a process that runs the engine on the calling thread, from the command line. From now
// on SIGINT, SIGTERM and SIGHUP take back what the run has half-made (the name a write holds
// empty, its temporary file, the working folder with its copy of the notes), keep every
// finished file, write kStoppedSentence and end the process as stopped by that signal, so a
// shell sees 128 + the signal's number. Call it before any other thread starts. Never from
// the windowed app, whose process is not the engine's to end.
void end_cleanly_on_stop_signals();

}  // namespace pagefold
