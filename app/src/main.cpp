/*
 * Runs the shipped executable with automation off and no test commands.
 */
#include "gui/app_main.hpp"

int main(int argc, char** argv) { return pagefold::app::app_main(argc, argv, false); }
