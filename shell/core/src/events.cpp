/*
 * Tracks which web view listens for which event, builds the script that delivers an event to one
 * listener, and turns drag data into JSON payloads and text/uri-list drops into local paths.
 * EventRegistry guards its listener list with a mutex, so listen, unlisten and listeners may be
 * called from different threads. listeners returns copies, so emit_event runs one delivery script
 * per copy through the given runner after the lock has been released.
 */
#include "sill/events.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sill/bridge.hpp"
#include "sill/ipc.hpp"

namespace sill {

// Empty names fail. Only ASCII letters, digits and - / : _ pass, so "app:ready" is accepted and "a
// b" is not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// Each call takes the next counter value, so registering the same event, label and callback twice
// yields two listeners with distinct ids.
std::uint32_t EventRegistry::listen(std::string event, std::string webview_label, std::optional<std::string> target,
                                    std::uint64_t callback) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(webview_label), std::move(target), callback});
  return id;
}

// Removes only an entry whose id and event both match; an id registered under another event is
// kept. Returns whether anything was removed.
bool EventRegistry::unlisten(std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto removed = std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
  return removed != 0;
}

// With no target, only listeners registered without a target match. With target "main", a listener
// matches when its web view label is "main" or its own target is "main". So a listener in "side"
// with target "main" matches, but one in "side" with no target does not.
std::vector<Listener> EventRegistry::listeners(std::string_view event, std::optional<std::string_view> target) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    if (target && l.webview_label != *target && (!l.target || *l.target != *target)) continue;
    if (!target && l.target) continue;
    out.push_back(l);
  }
  return out;
}

// Bridge object and event name are quoted through json_string, but the payload is inserted
// verbatim and must already be valid JSON. Callback 7, event "x", id 3 and payload null give
// window[B].__event(7,{"event":"x","id":3,"payload":null}); where B is the quoted bridge object.
std::string event_delivery_script(std::string_view bridge_object, const Listener& listener,
                                  std::string_view payload_json) {
  std::string script = "window[" + json_string(bridge_object) + "].__event(" + std::to_string(listener.callback) +
                       ",{\"event\":" + json_string(listener.event) + ",\"id\":" + std::to_string(listener.id) +
                       ",\"payload\":";
  script += payload_json;
  script += "});";
  return script;
}

void emit_event(const EventRegistry& events, const ScriptRunner& run, std::string_view event,
                std::string_view payload_json, std::optional<std::string_view> target) {
  for (const Listener& listener : events.listeners(event, target))
    run(listener.webview_label, event_delivery_script(kBridgeObject, listener, payload_json));
}

// Returns "null" when there are neither paths nor a position. Otherwise it returns an object with
// "paths", then "position", in insertion order, with invalid UTF-8 replaced rather than thrown on.
std::string drag_payload(const std::vector<std::string>* paths, std::optional<std::pair<double, double>> position) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (paths != nullptr) j["paths"] = *paths;
  if (position) j["position"] = {{"x", position->first}, {"y", position->second}};
  if (paths == nullptr && !position) return "null";
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Returns -1 for any non-hex character, which the caller treats as a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> file_uri_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = uri[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest = rest.substr(slash);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_value(rest[i + 1]);
      const int lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (rest[i] == '%') {
      return std::nullopt;
    } else {
      path += rest[i];
    }
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

// Splits on newlines and trims trailing CR and spaces and leading spaces. Blank lines and "#"
// comment lines are skipped, and entries that are not local file URIs are dropped silently.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    auto end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string_view line = uri_list.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = file_uri_path(line)) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace sill
