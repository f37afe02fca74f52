// The built-in plug-ins that need no window system: what the app reports about itself, and
// page events. Each backend adds them beside its own window and web-view plug-ins.
#pragma once

#include "sill/events.hpp"
#include "sill/ipc.hpp"

namespace sill {

Plugin app_plugin(AppHandle app);

// Subscriptions go to `events`, which must outlive the plug-in; emitted events reach
// their listeners' pages through `run`.
Plugin event_plugin(EventRegistry& events, ScriptRunner run);

}  // namespace sill
