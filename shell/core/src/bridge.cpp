/*
 * Reads a page's posted text into a command call and wraps each reply for the trip back. Bad
 * messages are rejected through the responder itself, so no early return leaves the page
 * unanswered.
 */
#include "sill/bridge.hpp"

#include <nlohmann/json.hpp>

#include "sill/scheme.hpp"

namespace sill {

std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text) {
  // Without exceptions, bad JSON parses to a discarded value, which is not an object and gets the
  // same refusal as a missing or non-string "cmd".
  const auto message = nlohmann::json::parse(text, nullptr, false);
  const auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string())
    return std::unexpected(std::string("the bridge call names no command"));
  const auto args = message.find("args");
  std::string args_json =
      args == message.end() ? "{}" : args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return BridgeCall{cmd->get<std::string>(), std::move(args_json)};
}

std::string reply_envelope(Reply&& reply) {
  const std::string_view open = reply.ok ? "{\"ok\":" : "{\"err\":";
  // The longer opening and the closing brace fit in the promised room, so spare capacity lets the
  // insert shift in place: ok "42" becomes {"ok":42}.
  static_assert(std::string_view("{\"err\":}").size() <= kReplyEnvelopeRoom);
  std::string text = std::move(reply.json);
  text.insert(0, open);
  text += '}';
  return text;
}

Caller window_caller(std::string_view window_label, std::optional<std::string_view> page_uri) {
  Caller caller{std::string(window_label), std::string(window_label), LocalOrigin{}};
  // A missing or foreign URI makes the caller remote, with the URI, or "", as its only URL
  // pattern.
  if (!page_uri || !is_local_page(*page_uri)) caller.origin = RemoteOrigin{{std::string(page_uri.value_or(""))}};
  return caller;
}

void serve_bridge_message(const Dispatcher& dispatcher, std::optional<std::string_view> text,
                          std::string_view window_label, std::optional<std::string_view> page_uri, Responder responder,
                          void* native_window) {
  if (!text) {
    responder.reject_message("the bridge sends its calls as JSON text");
    return;
  }
  auto call = parse_bridge_call(*text);
  if (!call) {
    responder.reject_message(call.error());
    return;
  }
  dispatcher.dispatch(std::move(call->command), std::move(call->args_json), window_caller(window_label, page_uri),
                      std::move(responder), native_window);
}

}  // namespace sill
