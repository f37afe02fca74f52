// Routes each call: app commands to the app's handler, admitted plug-in commands to their
// plug-in, everything else to its refusal.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "sill/acl.hpp"
#include "sill/ipc.hpp"

namespace sill {

// Takes the invocation (moving out of it) and returns true when it is one of the app's
// commands; false leaves it untouched and the call is refused as not found.
using AppCommandHandler = std::function<bool(Invocation&)>;

class Dispatcher {
 public:
  Dispatcher(const RuntimeAuthority& authority, AppHandle app) : authority_(&authority), app_(std::move(app)) {}

  void add_plugin(Plugin plugin);
  void set_app_handler(AppCommandHandler handler) { app_handler_ = std::move(handler); }

  // Only the app's own local page reaches commands at all; anything else is refused
  // before the authority is asked.
  void dispatch(std::string name, std::string args_json, Caller caller, Responder responder,
                void* native_window = nullptr) const;

  const AppHandle& app() const { return app_; }

 private:
  const RuntimeAuthority* authority_;
  AppHandle app_;
  AppCommandHandler app_handler_;
  std::map<std::string, Plugin, std::less<>> plugins_;
};

// The plug-in for running programs: `execute` runs only a sidecar that its scope admits
// and that the bundle ships; every other command is refused.
Plugin shell_plugin();

// The refusal of an admitted command this shell does not carry out.
std::string unsupported_message(std::string_view plugin, std::string_view command);

}  // namespace sill
