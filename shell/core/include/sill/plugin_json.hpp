// Reading a plug-in call's arguments and writing its answer, the same in every plug-in.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sill/ipc.hpp"

namespace sill {

// Page text may hold invalid UTF-8; the answer shows it as U+FFFD rather than failing.
inline std::string plugin_answer(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Anything but an object reads as no arguments.
inline nlohmann::ordered_json plugin_args(const PluginCall& call) {
  auto args = nlohmann::ordered_json::parse(call.args_json, nullptr, false);
  return args.is_object() ? args : nlohmann::ordered_json::object();
}

}  // namespace sill
