// The GTK 3 + WebKitGTK backend of the shell: windows from the configuration, the page
// served from the embedded files on app://localhost/, the command bridge, the built-in
// plug-ins (app, window, web view, events) and the event loop.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "sill/config.hpp"
#include "sill/dispatch.hpp"
#include "sill/ipc.hpp"

namespace sill::gtk {

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(AppCommandHandler handler);
  // Test builds only: lets WebDriver drive the windows, whose web views are then
  // controlled by automation.
  Builder& allow_automation(bool allowed);

  // Opens the windows and runs the event loop until the app quits: the exit code, or the
  // reason the app could not run.
  std::expected<int, std::string> run(Context context);

 private:
  std::vector<Plugin> plugins_;
  AppCommandHandler handler_;
  bool allow_automation_ = false;
};

// Native file and folder pickers and message boxes.
Plugin dialog_plugin();

}  // namespace sill::gtk
