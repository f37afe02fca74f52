// The test build of pagefold-gui: the same app, with WebDriver allowed to drive its window.
#include "gui/app_main.hpp"

int main(int argc, char** argv) { return pagefold::app::app_main(argc, argv, true); }
