/*
 * Builds the built-in "app" and "event" plug-ins as closures over their state. The app plug-in
 * answers fixed metadata from its own AppHandle. The event plug-in checks the event name first,
 * then registers or removes listeners in the shared EventRegistry, which it holds by reference, or
 * emits through the script runner. Every answer is JSON text, and unknown commands are rejected as
 * unsupported.
 */
#include "sill/plugins.hpp"

#include <nlohmann/json.hpp>

#include "sill/config.hpp"
#include "sill/dispatch.hpp"
#include "sill/plugin_json.hpp"

namespace sill {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

Plugin app_plugin(AppHandle app) {
  // The handle is moved into the closure, so each answer comes from the plug-in's own copy. The
  // shell-version command's name is kShellName followed by "_version".
  return Plugin{"app", [app = std::move(app)](PluginCall&& call) {
                  const std::string& cmd = call.command;
                  if (cmd == "version") return call.responder.resolve_json(json_string(app.version));
                  if (cmd == "name") return call.responder.resolve_json(json_string(app.product_name));
                  if (cmd == "identifier") return call.responder.resolve_json(json_string(app.identifier));
                  if (cmd == std::string(kShellName) + "_version")
                    return call.responder.resolve_json(json_string(kShellVersion));
                  if (cmd == "bundle_type") return call.responder.resolve_json("null");
                  if (cmd == "supports_multiple_windows") return call.responder.resolve_json("true");
                  call.responder.reject_message(unsupported_message("app", cmd));
                }};
}

Plugin event_plugin(EventRegistry& events, ScriptRunner run) {
  return Plugin{"event", [&events, run = std::move(run)](PluginCall&& call) {
                  const Json args = plugin_args(call);
                  const auto event = args.find("event");
                  // The name check runs before the command is looked at, so even an unsupported
                  // command with a bad name gets this message.
                  if (event == args.end() || !event->is_string() || !valid_event_name(event->get<std::string>()))
                    return call.responder.reject_message(
                        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
                  const std::string name = event->get<std::string>();
                  if (call.command == "listen") {
                    const auto handler = args.find("handler");
                    // The handler must be a non-negative integer. The listener belongs to the
                    // caller's web view with no target, so it gets untargeted emits and emits
                    // aimed at that web view's label.
                    if (handler == args.end() || !handler->is_number_unsigned())
                      return call.responder.reject_message("invalid args `handler` for command `listen`");
                    const auto id =
                        events.listen(name, call.caller.webview_label, std::nullopt, handler->get<std::uint64_t>());
                    return call.responder.resolve_json(std::to_string(id));
                  }
                  if (call.command == "unlisten") {
                    const auto id = args.find("eventId");
                    if (id == args.end() || !id->is_number_unsigned())
                      return call.responder.reject_message("invalid args `eventId` for command `unlisten`");
                    // eventId is truncated to 32 bits, and the result of unlisten is ignored, so
                    // an unknown id still resolves null.
                    events.unlisten(name, static_cast<std::uint32_t>(id->get<std::uint64_t>()));
                    return call.responder.resolve_json("null");
                  }
                  // Re-written here, so a payload can only ever be data inside the script.
                  const auto payload = args.find("payload");
                  // A missing payload becomes null.
                  const std::string payload_json = payload == args.end() ? "null" : plugin_answer(*payload);
                  if (call.command == "emit") {
                    emit_event(events, run, name, payload_json);
                    return call.responder.resolve_json("null");
                  }
                  if (call.command == "emit_to") {
                    const auto target = args.find("target");
                    // The target may be a label string or an object with "label". Any other value
                    // leaves the label empty, so only listeners whose web view label or target is
                    // empty would receive the event.
                    std::string label;
                    if (target != args.end() && target->is_string())
                      label = target->get<std::string>();
                    else if (target != args.end() && target->is_object())
                      label = target->value("label", "");
                    emit_event(events, run, name, payload_json, label);
                    return call.responder.resolve_json("null");
                  }
                  // Any other event command is rejected as unsupported.
                  call.responder.reject_message(unsupported_message("event", call.command));
                }};
}

}  // namespace sill
