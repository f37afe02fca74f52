/*
 * Picks the console run when the headless switch is present; otherwise it configures the GUI
 * builder, assembles the app context and runs the window until it quits. A failed assembly or a
 * failed run prints its message to stderr and returns 101.
 */
#include "app_main.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "headless.hpp"
#include "router.hpp"
#include "sill/gtk.hpp"
#include "startup.hpp"

namespace pagefold::app {

int app_main(int argc, char** argv, bool allow_automation, sill::AppCommandHandler test_commands) {
  // Skips argv[0] only when argc is positive, so an argc of 0 gives an empty list.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (wants_headless(args)) return run_headless(args);

  sill::gtk::Builder builder;
  builder.plugin(sill::gtk::dialog_plugin());
  builder.plugin(sill::shell_plugin());
  // The test handler is asked first, and route_command sees only the calls it declines.
  if (test_commands)
    builder.invoke_handler(
        [test = std::move(test_commands)](sill::Invocation& call) { return test(call) || route_command(call); });
  else
    builder.invoke_handler(route_command);
  builder.allow_automation(allow_automation);

  auto context = assemble_on_startup_thread([] { return assemble_context(kEmbeddedAssets); });
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message.c_str());
    return 101;
  }
  const auto code = builder.run(std::move(*context));
  if (!code) {
    std::fprintf(stderr, "error while running the quarve GUI: %s\n", code.error().c_str());
    return 101;
  }
  return *code;
}

}  // namespace pagefold::app
