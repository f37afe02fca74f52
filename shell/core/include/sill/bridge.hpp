// The command bridge between a page and the shell: the page posts {"cmd": <name>,
// "args": <any JSON>} as JSON text and gets {"ok": <JSON>} or {"err": <JSON>} back.
// Any backend carries the texts; reading and answering them is the same everywhere.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sill/dispatch.hpp"
#include "sill/ipc.hpp"

namespace sill {

// The object the injected script puts on every page's window.
inline constexpr std::string_view kBridgeObject = "__PAGEFOLD_BRIDGE__";

struct BridgeCall {
  std::string command;
  std::string args_json;  // "{}" when the page sent none
};

// The call in one posted text, or the message the page's promise rejects with.
std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text);

// The text a reply travels back in, made of the reply's own text: an answer whose string has
// this much room beyond its text is wrapped where it lies, without a copy.
inline constexpr std::size_t kReplyEnvelopeRoom = 8;
std::string reply_envelope(Reply&& reply);

// A window's page as a caller; only a page served by the shell itself is local.
Caller window_caller(std::string_view window_label, std::optional<std::string_view> page_uri);

// Serves one message that a window's page posted: `text` is empty when the page posted
// something other than text.
void serve_bridge_message(const Dispatcher& dispatcher, std::optional<std::string_view> text,
                          std::string_view window_label, std::optional<std::string_view> page_uri, Responder responder,
                          void* native_window = nullptr);

}  // namespace sill
