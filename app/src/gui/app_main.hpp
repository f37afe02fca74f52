// The process entry shared by the shipped executable and the test build.
#pragma once

namespace pagefold::app {

// Headless with --quarve-run; otherwise the window, until the app quits. Only the test
// build passes true: the shipped executable never lets automation drive its window.
int app_main(int argc, char** argv, bool allow_automation);

}  // namespace pagefold::app
