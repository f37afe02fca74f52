// The process entry shared by the shipped executable and the test build.
#pragma once

#include "sill/dispatch.hpp"

namespace pagefold::app {

// Headless with --quarve-run; otherwise the window, until the app quits. Only the test
// build passes true: the shipped executable never lets automation drive its window. The
// test build may also serve commands of its own (`test_commands`, asked before the app's
// router); the shipped executable passes none.
int app_main(int argc, char** argv, bool allow_automation, sill::AppCommandHandler test_commands = nullptr);

}  // namespace pagefold::app
