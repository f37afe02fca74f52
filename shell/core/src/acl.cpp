/*
 * Decides whether a call may run by looking up its full name in resolved allow and deny tables.
 * Names without the "plugin:" prefix are app commands, and these are checked only when the
 * authority was built to check them. Plug-in names are split into plug-in and command, and they
 * are admitted with the scope id of the first matching allow entry.
 */
#include "sill/acl.hpp"

namespace sill {

namespace {

// A local entry admits only a local caller. Any other entry is read as remote, and its patterns
// are tried against the caller's first URL pattern, which for a window caller is the page URI.
bool origin_matches(const ExecutionContext& entry, const ExecutionContext& caller) {
  if (std::holds_alternative<LocalOrigin>(entry)) return std::holds_alternative<LocalOrigin>(caller);
  const auto* remote = std::get_if<RemoteOrigin>(&caller);
  if (remote == nullptr || remote->url_patterns.empty()) return false;
  for (const auto& pattern : std::get<RemoteOrigin>(entry).url_patterns)
    if (pattern_matches(pattern, remote->url_patterns.front())) return true;
  return false;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (pattern_matches(p, label)) return true;
  return false;
}

// The first entry under the exact name wins if its origin matches and its web-view or window
// patterns admit the caller; either list is enough.
const ResolvedCommand* matching(const CommandTable& table, std::string_view key, const Caller& caller) {
  const auto it = table.find(key);
  if (it == table.end()) return nullptr;
  for (const auto& entry : it->second) {
    if (!origin_matches(entry.context, caller.origin)) continue;
    if (any_matches(entry.webviews, caller.webview_label) || any_matches(entry.windows, caller.window_label))
      return &entry;
  }
  return nullptr;
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear enough for labels and URLs.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // After a mismatch the last star swallows one more character: "a*c" against "abbc" retries
      // at text positions 2 and 3 before 'c' matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string not_allowed_message(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

RuntimeAuthority::RuntimeAuthority(std::map<std::string, PermissionManifest> manifests, Resolved resolved,
                                   bool check_app_commands)
    : manifests_(std::move(manifests)), resolved_(std::move(resolved)), check_app_commands_(check_app_commands) {}

Decision RuntimeAuthority::decide(std::string_view name, const Caller& caller) const {
  Decision d;
  constexpr std::string_view kPrefix = "plugin:";
  // With checking on, a deny match refuses even when an allow entry also matches, and so does the
  // absence of any allow entry.
  if (!name.starts_with(kPrefix)) {
    if (check_app_commands_ && (matching(resolved_.denied_commands, name, caller) != nullptr ||
                                matching(resolved_.allowed_commands, name, caller) == nullptr)) {
      d.message = not_allowed_message(name);
      return d;
    }
    d.kind = Decision::Kind::app_command;
    d.command = std::string(name);
    return d;
  }
  const std::string_view rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  d.plugin = std::string(rest.substr(0, bar));
  // "plugin:fs|read" gives plugin "fs" and command "read"; without '|' the command is empty. Deny
  // is checked first, against the full name.
  d.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  if (matching(resolved_.denied_commands, name, caller) != nullptr) {
    d.message = not_allowed_message(name);
    return d;
  }
  const ResolvedCommand* entry = matching(resolved_.allowed_commands, name, caller);
  if (entry == nullptr) {
    d.message = not_allowed_message(name);
    return d;
  }
  d.kind = Decision::Kind::admitted;
  d.scope_id = entry->scope_id;
  return d;
}

const ResolvedScope* RuntimeAuthority::scope(std::uint64_t id) const {
  const auto it = resolved_.command_scope.find(id);
  return it == resolved_.command_scope.end() ? nullptr : &it->second;
}

}  // namespace sill
