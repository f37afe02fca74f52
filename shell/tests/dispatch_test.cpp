/*
 * Exercises Dispatcher routing: the ACL decides first, then plugin commands go to the named plugin
 * and other commands to the app handler. authority builds one allowance table shared by the tests,
 * including a scoped shell entry. capture records each Responder answer, so every dispatch can be
 * checked for exactly one reply.
 */
#include "sill/dispatch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sill {
namespace {

RuntimeAuthority authority() {
  Resolved r;
  r.allowed_commands["plugin:dialog|open"].push_back({{"main"}, {}, LocalOrigin{}, std::nullopt});
  r.allowed_commands["plugin:menu|new"].push_back({{"main"}, {}, LocalOrigin{}, std::nullopt});
  // The trailing 1 links this entry to command_scope[1] below. That scope holds one map: name
  // "binaries/tool", with sidecar and args set to true.
  r.allowed_commands["plugin:shell|execute"].push_back({{"main"}, {}, LocalOrigin{}, 1});
  ScopeValue::Map sidecar = {
      {"args", ScopeValue{true}}, {"name", ScopeValue{std::string("binaries/tool")}}, {"sidecar", ScopeValue{true}}};
  r.command_scope[1] = ResolvedScope{{ScopeValue{sidecar}}, {}};
  return RuntimeAuthority({}, std::move(r), false);
}

struct Answer {
  int count = 0;
  Reply reply;
  // Failures carry their message as a JSON string; this decodes it for comparison.
  std::string text() const { return nlohmann::json::parse(reply.json).get<std::string>(); }
};

Responder capture(Answer& a) {
  return Responder([&a](Reply r) {
    ++a.count;
    a.reply = std::move(r);
  });
}

// Both labels are "main" and the origin is local, which matches the entries the table allows.
const Caller kMain{"main", "main", LocalOrigin{}};

TEST(Dispatcher, RoutesAppCommandsPluginsAndRefusals) {
  const auto acl = authority();
  Dispatcher d(acl, AppHandle{"com.example.app", "App", "1.0.0", {}});
  std::vector<std::string> opened;
  d.add_plugin(Plugin{"dialog", [&](PluginCall&& call) {
                        opened.push_back(call.command + " " + call.args_json);
                        call.responder.resolve_json("\"/picked\"");
                      }});
  // Returning false means the handler did not take the command; the dispatcher turns that into a
  // "not found" refusal.
  d.set_app_handler([](Invocation& inv) {
    if (inv.command != "known") return false;
    inv.responder.resolve_json("42");
    return true;
  });
  d.add_plugin(shell_plugin());

  struct Case {
    std::string name;
    Caller caller;
    bool ok;
    std::string json_or_text;
  };
  // A label or command missing from the table is refused by the ACL. An allowed plugin command
  // whose plugin is not registered ("menu") gets its own message.
  const Case cases[] = {
      {"known", kMain, true, "42"},
      {"unknown", kMain, false, "Command unknown not found"},
      {"plugin:dialog|open", kMain, true, "\"/picked\""},
      {"plugin:dialog|open", {"other", "other", LocalOrigin{}}, false, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|save", kMain, false, "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:menu|new", kMain, false, "Command plugin:menu|new is not available in this shell"},
      // Only the app's own page reaches anything, app commands included.
      {"known", {"main", "main", RemoteOrigin{{"https://example.com/"}}}, false, "Command known not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Answer a;
    d.dispatch(c.name, R"({"x":1})", c.caller, capture(a));
    ASSERT_EQ(a.count, 1) << c.name;
    EXPECT_EQ(a.reply.ok, c.ok) << c.name;
    EXPECT_EQ(c.ok ? a.reply.json : a.text(), c.json_or_text) << c.name;
  }
  // Only the one admitted dialog call reached the plugin. Its command was reduced to "open" and
  // the args text passed on unchanged.
  EXPECT_EQ(opened, std::vector<std::string>{"open {\"x\":1}"});
}

TEST(ShellPlugin, ExecuteStartsNothingThatDoesNotShipOrThatTheScopeRefuses) {
  const auto acl = authority();
  Dispatcher d(acl, AppHandle{"com.example.app", "App", "1.0.0", {}});
  d.add_plugin(shell_plugin());
  // The sidecar the scope allows is still not started, because it does not ship with the app. A
  // program outside the scope and a missing "program" key are each refused with their own message.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"program":"binaries/tool","args":["--x"]})",
       "The program binaries/tool does not ship with this app, so nothing was started"},
      {R"({"program":"sh","args":["-c","true"]})", "program not allowed on the configured shell scope: sh"},
      {R"({})", "invalid args `program` for command `execute`: command execute missing required key program"},
  };
  for (const auto& [args, message] : cases) {
    Answer a;
    d.dispatch("plugin:shell|execute", args, kMain, capture(a));
    ASSERT_EQ(a.count, 1);
    EXPECT_FALSE(a.reply.ok);
    EXPECT_EQ(a.text(), message);
  }
}

// Calls after the first answer are ignored, and destroying an unanswered Responder sends a
// rejection. Moving a Responder hands over the duty, so only one answer goes out.
TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
  Answer a;
  {
    Responder r = capture(a);
    r.resolve_json("1");
    r.reject_message("ignored");
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.reply.json, "1");

  Answer dropped;
  { Responder r = capture(dropped); }
  EXPECT_EQ(dropped.count, 1);
  EXPECT_FALSE(dropped.reply.ok);

  Answer moved;
  {
    Responder first = capture(moved);
    Responder second = std::move(first);
    second.reject_message("caf\xC3\xA9 \"x\"\n");
  }
  EXPECT_EQ(moved.count, 1);
  // The rejection message is encoded as a JSON string: UTF-8 is kept, and the quote and newline
  // are escaped.
  EXPECT_EQ(moved.reply.json, "\"caf\xC3\xA9 \\\"x\\\"\\n\"");
}

}  // namespace
}  // namespace sill
