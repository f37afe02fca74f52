/*
 * Checks the allowlist from build_command_allowlist in four ways: its fixed counts, its one scope,
 * a resolution of the granted permissions redone here by hand, and its decisions for calls from
 * various windows and origins. Every test shares one instance, built on first use.
 */
#include "allowlist.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pagefold::app {
namespace {

using Kind = sill::Decision::Kind;

// A function-local static, so every test reads the same allowlist and it is built only once.
const CommandAllowlist& allowlist() {
  static const CommandAllowlist built = build_command_allowlist();
  return built;
}

// Strips a leading "core:", so "core:app" gives "app" to match the plugin part of
// "plugin:<name>|<command>" keys. Any other name passes through unchanged.
std::string plugin_of(const std::string& manifest) {
  return manifest.starts_with("core:") ? manifest.substr(5) : manifest;
}

TEST(CommandAllowlist, HoldsTheManifestsAndTablesItWasResolvedInto) {
  const auto& acl = allowlist();
  EXPECT_EQ(acl.manifests().size(), 12u);
  std::size_t permissions = 0;
  std::set<std::string> commands;
  for (const auto& [name, manifest] : acl.manifests()) {
    EXPECT_EQ(manifest.name, name);
    ASSERT_TRUE(manifest.default_permission.has_value()) << name;
    EXPECT_EQ(manifest.default_permission->identifier, "default");
    EXPECT_TRUE(manifest.permission_sets.empty());
    permissions += manifest.permissions.size();
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(permission.identifier, id);
      // Each permission names exactly one command, in either allow or deny, so collecting both
      // lists yields one key per permission before duplicates merge.
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << id;
      EXPECT_FALSE(permission.description || permission.scope || permission.platforms || permission.version);
      for (const auto& c : permission.allow) commands.insert("plugin:" + plugin_of(name) + "|" + c);
      for (const auto& c : permission.deny) commands.insert("plugin:" + plugin_of(name) + "|" + c);
    }
  }
  // There are 346 permissions of one command each but only 171 distinct keys, so many commands
  // appear in more than one permission.
  EXPECT_EQ(permissions, 346u);
  EXPECT_EQ(commands.size(), 171u);

  const auto& resolved = acl.resolved();
  EXPECT_EQ(resolved.allowed_commands.size(), 96u);
  std::size_t not_granted = 0;
  // Of the 171 manifest commands, 96 are granted and 75 are not. Since 171 minus 75 equals the 96
  // table entries, every granted key is a command some manifest declares.
  for (const auto& c : commands) not_granted += resolved.allowed_commands.contains(c) ? 0 : 1;
  EXPECT_EQ(not_granted, 75u);
  EXPECT_TRUE(resolved.denied_commands.empty());
  EXPECT_TRUE(resolved.global_scope.empty());
  EXPECT_FALSE(acl.check_app_commands());

  for (const auto& [key, entries] : resolved.allowed_commands) {
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(entries[0].webviews.empty());
    EXPECT_TRUE(std::holds_alternative<sill::LocalOrigin>(entries[0].context));
    // Only shell's execute carries a scope id; the next test inspects that scope.
    EXPECT_EQ(entries[0].scope_id.has_value(), key == "plugin:shell|execute") << key;
  }
  EXPECT_TRUE(resolved.allowed_commands.contains("plugin:app|sill_version"));
  EXPECT_TRUE(acl.manifests().at("core:app").permissions.contains("allow-sill-version"));
}

TEST(CommandAllowlist, ScopeOneAdmitsTheSidecarWithAnyArguments) {
  const auto* scope = allowlist().scope(1);
  ASSERT_NE(scope, nullptr);
  EXPECT_TRUE(scope->deny.empty());
  ASSERT_EQ(scope->allow.size(), 1u);
  // The allowed value is a map whose keys args, name and sidecar are checked in alphabetical
  // order.
  const auto& map = std::get<sill::ScopeValue::Map>(scope->allow[0].value);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].first, "args");
  EXPECT_EQ(std::get<bool>(map[0].second.value), true);
  EXPECT_EQ(map[1].first, "name");
  EXPECT_EQ(std::get<std::string>(map[1].second.value), "binaries/quarve-cli");
  EXPECT_EQ(map[2].first, "sidecar");
  EXPECT_EQ(std::get<bool>(map[2].second.value), true);
  EXPECT_EQ(allowlist().resolved().command_scope.size(), 1u);
}

// Resolving the grant over the manifests must give exactly the compiled-in table.
TEST(CommandAllowlist, TableIsTheOutcomeOfResolvingTheGrant) {
  const auto& manifests = allowlist().manifests();
  std::set<std::string> reached;
  std::vector<std::pair<std::string, std::string>> todo;  // manifest, identifier
  // Each grant has the form "<manifest>:<identifier>". Splitting at the last colon keeps a
  // manifest name such as "core:app" whole.
  for (const auto grant : granted_permissions()) {
    const std::string g(grant);
    const auto colon = g.rfind(':');
    todo.emplace_back(g.substr(0, colon), g.substr(colon + 1));
  }
  while (!todo.empty()) {
    auto [manifest_name, id] = todo.back();
    todo.pop_back();
    const auto& manifest = manifests.at(manifest_name);
    // "default" expands into its member list and pushes the members back onto the work stack. A
    // member without a colon belongs to the same manifest; one with a colon names its own manifest
    // and identifier.
    if (id == "default") {
      for (const auto& member : manifest.default_permission->permissions) {
        const auto colon = member.rfind(':');
        if (colon == std::string::npos)
          todo.emplace_back(manifest_name, member);
        else
          todo.emplace_back(member.substr(0, colon), member.substr(colon + 1));
      }
      continue;
    }
    for (const auto& c : manifest.permissions.at(id).allow) {
      // An insert returning false means two routes granted the same command, which fails the test.
      // The grant must therefore reach each command exactly once.
      EXPECT_TRUE(reached.insert("plugin:" + plugin_of(manifest_name) + "|" + c).second) << c << " reached twice";
    }
  }
  std::set<std::string> table;
  for (const auto& [key, entries] : allowlist().resolved().allowed_commands) table.insert(key);
  EXPECT_EQ(reached, table);
}

struct DecisionCase {
  const char* name;
  const char* window;
  bool local;
  Kind kind;
};

// In these cases only allow-listed plugin commands called from window "main" with a local origin
// are admitted. Names without the "plugin:" prefix go to the app whatever their case. Every
// refusal uses one message form.
TEST(CommandAllowlist, DecidesEachCallAsThePageWouldSeeIt) {
  const DecisionCase cases[] = {
      {"plugin:dialog|open", "main", true, Kind::admitted},
      {"plugin:dialog|save", "main", true, Kind::admitted},
      {"plugin:dialog|message", "main", true, Kind::admitted},
      {"plugin:event|listen", "main", true, Kind::admitted},
      {"plugin:event|unlisten", "main", true, Kind::admitted},
      {"plugin:window|title", "main", true, Kind::admitted},
      {"plugin:app|version", "main", true, Kind::admitted},
      {"plugin:shell|execute", "main", true, Kind::admitted},
      {"plugin:shell|open", "main", true, Kind::refused},
      {"plugin:shell|spawn", "main", true, Kind::refused},
      {"plugin:shell|kill", "main", true, Kind::refused},
      {"plugin:shell|stdin_write", "main", true, Kind::refused},
      {"plugin:window|set_title", "main", true, Kind::refused},
      {"plugin:window|close", "main", true, Kind::refused},
      {"plugin:app|app_hide", "main", true, Kind::refused},
      {"plugin:dialog|ask", "main", true, Kind::refused},
      {"plugin:nothing|here", "main", true, Kind::refused},
      {"plugin:dialog", "main", true, Kind::refused},
      {"plugin:dialog|open", "other", true, Kind::refused},
      {"plugin:dialog|open", "mainx", true, Kind::refused},
      {"plugin:dialog|open", "main", false, Kind::refused},
      {"run_quarve", "main", true, Kind::app_command},
      {"reveal_in_folder", "main", true, Kind::app_command},
      {"Run_quarve", "main", true, Kind::app_command},
  };
  for (const auto& c : cases) {
    // Window and webview labels are both set from c.window, so "other" and "mainx" differ from
    // "main" in both.
    sill::Caller caller{c.window, c.window, sill::LocalOrigin{}};
    if (!c.local) caller.origin = sill::RemoteOrigin{{"https://example.com/"}};
    const auto d = allowlist().decide(c.name, caller);
    EXPECT_EQ(d.kind, c.kind) << c.name << " from " << c.window;
    if (c.kind == Kind::refused) {
      EXPECT_EQ(d.message, std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
  // decide also splits the key into plugin and command and returns scope id 1, the scope checked
  // in ScopeOneAdmitsTheSidecarWithAnyArguments.
  const auto execute = allowlist().decide("plugin:shell|execute", {"main", "main", sill::LocalOrigin{}});
  EXPECT_EQ(execute.plugin, "shell");
  EXPECT_EQ(execute.command, "execute");
  EXPECT_EQ(execute.scope_id, 1u);
}

}  // namespace
}  // namespace pagefold::app
