// The permission authority: which commands of the shell and its plug-ins a page may call,
// from which window, web view and origin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sill {

// A scope value: null, bool, number, text, list or map.
struct ScopeValue {
  using List = std::vector<ScopeValue>;
  using Map = std::vector<std::pair<std::string, ScopeValue>>;  // keys in insertion order
  std::variant<std::monostate, bool, double, std::string, List, Map> value;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::optional<std::string> description;
  std::optional<ScopeValue> scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::string> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // member identifiers, in order
};

struct PermissionManifest {
  std::string name;  // "core", "core:window", "dialog", ...
  std::optional<PermissionSet> default_permission;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<std::string> global_scope_schema;
};

// Where the calling page comes from: the app's own embedded page, or a remote URL.
struct LocalOrigin {
  bool operator==(const LocalOrigin&) const = default;
};
struct RemoteOrigin {
  std::vector<std::string> url_patterns;  // for a caller: its one URL
  bool operator==(const RemoteOrigin&) const = default;
};
using ExecutionContext = std::variant<LocalOrigin, RemoteOrigin>;

struct ResolvedCommand {
  std::vector<std::string> windows;   // label patterns, wildcards allowed
  std::vector<std::string> webviews;  // label patterns
  ExecutionContext context = LocalOrigin{};
  std::optional<std::uint64_t> scope_id;
};

struct ResolvedScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

using CommandTable = std::map<std::string, std::vector<ResolvedCommand>, std::less<>>;

struct Resolved {
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scope;
  std::map<std::string, ResolvedScope> global_scope;
};

struct Caller {
  std::string window_label;
  std::string webview_label;
  ExecutionContext origin = LocalOrigin{};  // a RemoteOrigin carries the page's URL
};

struct Decision {
  enum class Kind { app_command, admitted, refused };
  Kind kind = Kind::refused;
  std::string plugin;   // admitted plug-in commands: "dialog" for "plugin:dialog|open"
  std::string command;  // "open"
  std::optional<std::uint64_t> scope_id;
  std::string message;  // refused: the text the page's promise rejects with
};

// Glob over labels and URLs: '*' any run of characters, '?' one character.
bool pattern_matches(std::string_view pattern, std::string_view text);

class RuntimeAuthority {
 public:
  RuntimeAuthority() = default;
  RuntimeAuthority(std::map<std::string, PermissionManifest> manifests, Resolved resolved, bool check_app_commands);

  Decision decide(std::string_view name, const Caller& caller) const;
  const ResolvedScope* scope(std::uint64_t id) const;

  const std::map<std::string, PermissionManifest>& manifests() const { return manifests_; }
  const Resolved& resolved() const { return resolved_; }
  bool check_app_commands() const { return check_app_commands_; }

 private:
  std::map<std::string, PermissionManifest> manifests_;
  Resolved resolved_;
  bool check_app_commands_ = false;
};

std::string not_allowed_message(std::string_view name);
std::string not_found_message(std::string_view name);

}  // namespace sill
