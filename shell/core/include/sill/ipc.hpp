// One call from a page: its name, its arguments as JSON text, who made it, and the one
// answer it gets back.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sill/acl.hpp"

namespace sill {

// The answer to a call: a JSON value, or a JSON value the page's promise rejects with.
struct Reply {
  bool ok = false;
  std::string json;
};

// Answers a call exactly once, from any thread. A responder dropped without an answer
// rejects, so the page never waits forever.
class Responder {
 public:
  using Sink = std::move_only_function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve_json(std::string json);
  void reject_json(std::string json);
  // Rejects with the text itself as a JSON string.
  void reject_message(std::string_view message);
  bool answered() const { return !sink_; }

 private:
  void send(Reply reply);
  Sink sink_;
};

// A text as a compact JSON string; invalid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

// What the app is, for code that serves its calls.
struct AppHandle {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<std::string> sidecars;  // programs the bundle ships beside the executable

  // The per-user data folder: $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
};

// A call of one of the app's own commands.
struct Invocation {
  std::string command;
  std::string args_json;
  Caller caller;
  AppHandle app;
  Responder responder;
};

struct ResolvedScope;

// A call of a plug-in command that the authority admitted.
struct PluginCall {
  std::string command;  // without "plugin:<name>|"
  std::string args_json;
  Caller caller;
  const ResolvedScope* scope = nullptr;  // the admitted entry's scope, if it has one
  Responder responder;
  void* native_window = nullptr;  // the backend's window of the caller (GtkWindow* on GTK)
  const AppHandle* app = nullptr;
};

struct Plugin {
  std::string name;
  std::function<void(PluginCall&&)> handle;
};

}  // namespace sill
