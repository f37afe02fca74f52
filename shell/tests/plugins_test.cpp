/*
 * Drives the app and event plug-ins through their handle entry point with hand-built calls and
 * checks the JSON replies. Every call goes through the call helper, which keeps the single reply
 * its responder receives. The event fixture also records each script the plug-in asks to run in a
 * page, so listen, emit, emit_to and unlisten are checked by the scripts they produce.
 */
#include "sill/plugins.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sill/config.hpp"

namespace sill {
namespace {

struct Answer {
  int count = 0;
  Reply reply;
  // Suits error replies, whose body is a quoted message; nlohmann throws if the body is not a JSON
  // string.
  std::string text() const { return nlohmann::json::parse(reply.json).get<std::string>(); }
};

// Both caller labels are set to the web view label, with a local origin. The responder writes into
// a local by reference, so the count check demands exactly one reply, delivered before handle
// returns.
Answer call(const Plugin& plugin, std::string command, std::string args_json, std::string webview = "main") {
  Answer a;
  plugin.handle(PluginCall{std::move(command), std::move(args_json), Caller{webview, webview, LocalOrigin{}}, nullptr,
                           Responder([&a](Reply r) {
                             ++a.count;
                             a.reply = std::move(r);
                           })});
  EXPECT_EQ(a.count, 1);
  return a;
}

TEST(AppPlugin, ReportsWhatTheAppIs) {
  // The name holds quotes, so its expected reply shows them escaped inside the JSON string.
  const Plugin app = app_plugin(AppHandle{"com.example.app", "Example \"App\"", "1.2.3", {}});
  const std::pair<std::string, std::string> cases[] = {
      {"version", R"("1.2.3")"},
      {"name", R"("Example \"App\"")"},
      {"identifier", R"("com.example.app")"},
      {std::string(kShellName) + "_version", "\"" + std::string(kShellVersion) + "\""},
      {"bundle_type", "null"},
      {"supports_multiple_windows", "true"},
  };
  for (const auto& [command, json] : cases) {
    const Answer a = call(app, command, "{}");
    EXPECT_TRUE(a.reply.ok) << command;
    EXPECT_EQ(a.reply.json, json) << command;
  }
  // An unknown command still gets one failed reply naming plugin:app and the command.
  const Answer unknown = call(app, "set_theme", "{}");
  EXPECT_FALSE(unknown.reply.ok);
  EXPECT_EQ(unknown.text(), "Command plugin:app|set_theme is not available in this shell");
}

// The event plug-in over a registry, with the scripts it runs in each page kept.
struct EventPluginTest : testing::Test {
  EventRegistry events;
  std::vector<std::pair<std::string, std::string>> ran;  // web view label, script
  // Declared after events and ran, so both exist before the plug-in that uses them is built.
  Plugin plugin = event_plugin(events, [this](std::string_view label, const std::string& script) {
    ran.emplace_back(std::string(label), script);
  });

  std::string ok(std::string command, std::string args_json, std::string webview = "main") {
    const Answer a = call(plugin, std::move(command), std::move(args_json), std::move(webview));
    EXPECT_TRUE(a.reply.ok) << a.reply.json;
    return a.reply.json;
  }
};

TEST_F(EventPluginTest, ListenersHearEmittedEventsUntilTheyUnlisten) {
  // Listen answers with the new listener's id, 1 here, which each dispatched script carries as id
  // next to handler 7.
  EXPECT_EQ(ok("listen", R"({"event":"saved","handler":7})"), "1");
  // The payload's keys keep the order sent, b before a, and its quote stays escaped inside the
  // JSON text of the script.
  EXPECT_EQ(ok("emit", R"({"event":"saved","payload":{"b":1,"a":"x\"});alert(1)//"}})"), "null");
  EXPECT_EQ(ok("emit", R"({"event":"saved"})"), "null");
  // No payload gives payload null; an event nobody listens to runs nothing, so two scripts are
  // expected.
  EXPECT_EQ(ok("emit", R"({"event":"other"})"), "null");
  const decltype(ran) expected = {
      {"main",
       R"(window["__PAGEFOLD_BRIDGE__"].__event(7,{"event":"saved","id":1,"payload":{"b":1,"a":"x\"});alert(1)//"}});)"},
      {"main", R"(window["__PAGEFOLD_BRIDGE__"].__event(7,{"event":"saved","id":1,"payload":null});)"},
  };
  EXPECT_EQ(ran, expected);

  EXPECT_EQ(ok("unlisten", R"({"event":"saved","eventId":1})"), "null");
  ran.clear();
  ok("emit", R"({"event":"saved"})");
  EXPECT_TRUE(ran.empty());
}

TEST_F(EventPluginTest, EmitToReachesOnlyTheTargetsPage) {
  ok("listen", R"({"event":"ping","handler":1})", "main");
  ok("listen", R"({"event":"ping","handler":2})", "other");
  // The target may be a bare label or an object with kind and label; either way only that page's
  // listener runs.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"event":"ping","target":"other"})", "other"},
      {R"({"event":"ping","target":{"kind":"WebviewWindow","label":"main"}})", "main"},
  };
  for (const auto& [args, label] : cases) {
    ran.clear();
    EXPECT_EQ(ok("emit_to", args), "null");
    ASSERT_EQ(ran.size(), 1u) << args;
    EXPECT_EQ(ran[0].first, label) << args;
  }
}

TEST_F(EventPluginTest, RefusesBadNamesAndArguments) {
  const std::string bad_name = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  // The name is checked first: no event, a space, a number, quote characters or unparsable JSON
  // all fail on the name before the handler is read.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"listen", "{}", bad_name},
      {"listen", R"({"event":"a b","handler":1})", bad_name},
      {"listen", R"({"event":5,"handler":1})", bad_name},
      {"emit", R"({"event":"x');alert(1)//"})", bad_name},
      {"listen", "not json", bad_name},
      {"listen", R"({"event":"x"})", "invalid args `handler` for command `listen`"},
      {"listen", R"({"event":"x","handler":-1})", "invalid args `handler` for command `listen`"},
      {"listen", R"({"event":"x","handler":"7"})", "invalid args `handler` for command `listen`"},
      {"unlisten", R"({"event":"x"})", "invalid args `eventId` for command `unlisten`"},
      {"unlisten", R"({"event":"x","eventId":1.5})", "invalid args `eventId` for command `unlisten`"},
      {"once", R"({"event":"x"})", "Command plugin:event|once is not available in this shell"},
  };
  for (const auto& [command, args, message] : cases) {
    const Answer a = call(plugin, command, args);
    EXPECT_FALSE(a.reply.ok) << command << " " << args;
    EXPECT_EQ(a.text(), message) << command << " " << args;
  }
  // None of the refused calls left a listener or ran a script.
  EXPECT_TRUE(events.listeners("x").empty());
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace sill
