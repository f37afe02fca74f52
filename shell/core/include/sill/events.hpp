// Who listens to which event: the page subscribes through the event plug-in, and the
// shell delivers each emitted event to the listening web views' callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sill {

struct Listener {
  std::uint32_t id = 0;
  std::string event;
  std::string webview_label;          // where the callback lives
  std::optional<std::string> target;  // only events sent to this label (none: any)
  std::uint64_t callback = 0;         // the page's callback number
};

// Letters, digits, '-', '/', ':' and '_' only: event names end up inside scripts.
bool valid_event_name(std::string_view name);

class EventRegistry {
 public:
  std::uint32_t listen(std::string event, std::string webview_label, std::optional<std::string> target,
                       std::uint64_t callback);
  bool unlisten(std::string_view event, std::uint32_t id);
  // Listeners of the event; with a target, only those in that web view or bound to it.
  std::vector<Listener> listeners(std::string_view event, std::optional<std::string_view> target = {}) const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

// The script that hands one event to a page callback.
std::string event_delivery_script(std::string_view bridge_object, const Listener& listener,
                                  std::string_view payload_json);

// Runs a script in the web view with this label, if the backend has one by that label.
using ScriptRunner = std::function<void(std::string_view webview_label, const std::string& script)>;

// Hands an event to every listener of it (in the target's web view only, when given).
void emit_event(const EventRegistry& events, const ScriptRunner& run, std::string_view event,
                std::string_view payload_json, std::optional<std::string_view> target = std::nullopt);

// Drag-and-drop events of a web view, as the page module subscribes to them.
inline constexpr std::string_view kDragEnterEvent = "sill://drag-enter";
inline constexpr std::string_view kDragOverEvent = "sill://drag-over";
inline constexpr std::string_view kDragDropEvent = "sill://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "sill://drag-leave";

// Payloads: {"paths":[...],"position":{"x":..,"y":..}} for enter and drop,
// {"position":{...}} for over, null for leave.
std::string drag_payload(const std::vector<std::string>* paths, std::optional<std::pair<double, double>> position);

// Local paths of a text/uri-list; entries that are not file: URIs are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace sill
