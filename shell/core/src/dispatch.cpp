/*
 * Routes a named command from a web view either to the app's own handler or to a registered
 * plug-in, after checking where the caller comes from and asking the authority object for a
 * decision. The Dispatcher keeps plug-ins keyed by name, the app handler, the app handle and the
 * authority. dispatch takes over the name, the arguments, the caller and the responder, and on
 * each path it either passes the responder on or rejects through it. The shell plug-in's execute
 * command checks a program against the scope's deny and allow lists and the app's shipped
 * sidecars, and each of its paths ends in a rejection.
 */
#include "sill/dispatch.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace sill {

// For example, plugin "shell" and command "spawn" give "Command plugin:shell|spawn is not
// available in this shell".
std::string unsupported_message(std::string_view plugin, std::string_view command) {
  return "Command plugin:" + std::string(plugin) + "|" + std::string(command) + " is not available in this shell";
}

// The name is copied first so the map key does not depend on the plugin once it is moved.
// insert_or_assign lets a later plugin of the same name replace an earlier one.
void Dispatcher::add_plugin(Plugin plugin) {
  auto name = plugin.name;
  plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

void Dispatcher::dispatch(std::string name, std::string args_json, Caller caller, Responder responder,
                          void* native_window) const {
  // Only a LocalOrigin caller reaches the authority; any other origin is rejected before a
  // decision is made.
  if (!std::holds_alternative<LocalOrigin>(caller.origin)) {
    responder.reject_message(not_allowed_message(name));
    return;
  }
  Decision decision = authority_->decide(name, caller);
  switch (decision.kind) {
    case Decision::Kind::refused: responder.reject_message(decision.message); return;
    case Decision::Kind::app_command: {
      // The invocation takes over the responder. When no handler is set, or the handler returns
      // false, the rejection goes through the invocation's responder, so the command is still
      // answered.
      Invocation invocation{std::move(name), std::move(args_json), std::move(caller), app_, std::move(responder)};
      if (!app_handler_ || !app_handler_(invocation))
        invocation.responder.reject_message(not_found_message(invocation.command));
      return;
    }
    case Decision::Kind::admitted: {
      const auto it = plugins_.find(decision.plugin);
      // The authority may admit a plugin name that was never added; that case is answered as
      // unsupported.
      if (it == plugins_.end()) {
        responder.reject_message(unsupported_message(decision.plugin, decision.command));
        return;
      }
      // The scope is looked up only when the decision carries a scope id; otherwise it is null,
      // and execute then refuses. The call points at the dispatcher's own app handle.
      PluginCall call{std::move(decision.command),
                      std::move(args_json),
                      std::move(caller),
                      decision.scope_id ? authority_->scope(*decision.scope_id) : nullptr,
                      std::move(responder),
                      native_window,
                      &app_};
      it->second.handle(std::move(call));
      return;
    }
  }
}

namespace {

// Searches the map's key-value pairs in order, so the first duplicate key wins. Returns null when
// v is not a map or the key is absent.
const ScopeValue* map_get(const ScopeValue& v, std::string_view key) {
  const auto* map = std::get_if<ScopeValue::Map>(&v.value);
  if (map == nullptr) return nullptr;
  for (const auto& [k, value] : *map)
    if (k == key) return &value;
  return nullptr;
}

// True only when the entry is a map whose "name" is a string exactly equal to program; entries of
// any other shape never match.
bool names_program(const ScopeValue& entry, std::string_view program) {
  const ScopeValue* name = map_get(entry, "name");
  const auto* text = name == nullptr ? nullptr : std::get_if<std::string>(&name->value);
  return text != nullptr && *text == program;
}

// A missing "sidecar" key, or one that is not a bool, counts as false.
bool is_sidecar(const ScopeValue& entry) {
  const ScopeValue* flag = map_get(entry, "sidecar");
  const auto* b = flag == nullptr ? nullptr : std::get_if<bool>(&flag->value);
  return b != nullptr && *b;
}

void execute(PluginCall& call) {
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& shipped = call.app == nullptr ? kNone : call.app->sidecars;
  // Parsing with exceptions off turns malformed JSON into a discarded value that is not an object,
  // so it fails the check below.
  const auto args = nlohmann::json::parse(call.args_json, nullptr, false);
  const auto program_it = args.is_object() ? args.find("program") : args.end();
  if (!args.is_object() || program_it == args.end() || !program_it->is_string()) {
    call.responder.reject_message(
        "invalid args `program` for command `execute`: command execute missing required key program");
    return;
  }
  const auto program = program_it->get<std::string>();
  const ResolvedScope* scope = call.scope;
  const auto allowed = [&](const std::vector<ScopeValue>& list) {
    return std::ranges::any_of(list, [&](const ScopeValue& e) { return names_program(e, program); });
  };
  // Deny wins over allow: a program named in both lists is refused, and so is every program when
  // there is no scope.
  if (scope == nullptr || allowed(scope->deny) || !allowed(scope->allow)) {
    call.responder.reject_message("program not allowed on the configured shell scope: " + program);
    return;
  }
  // This cannot reach the end, because the allow check above found a match; the first matching
  // allow entry decides whether the program is a sidecar.
  const auto entry = std::ranges::find_if(scope->allow, [&](const ScopeValue& e) { return names_program(e, program); });
  // A sidecar entry also needs the program among the app's shipped sidecars, and that list is
  // empty when the call has no app handle.
  if (is_sidecar(*entry) && std::ranges::find(shipped, program) == shipped.end()) {
    call.responder.reject_message("The program " + program + " does not ship with this app, so nothing was started");
    return;
  }
  // Nothing ships beside the app; running programs stays out of this shell until it does.
  call.responder.reject_message("Running " + program + " is not available in this shell");
}

}  // namespace

// Only "execute" is served; any other shell command is rejected as unsupported.
Plugin shell_plugin() {
  return Plugin{"shell", [](PluginCall&& call) {
                  if (call.command == "execute") {
                    execute(call);
                    return;
                  }
                  call.responder.reject_message(unsupported_message("shell", call.command));
                }};
}

}  // namespace sill
