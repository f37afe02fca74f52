/*
 * Tests the page-to-shell bridge. parse_bridge_call reads the JSON message, window_caller decides
 * where it came from, serve_bridge_message routes it through a Dispatcher and its
 * RuntimeAuthority, and reply_envelope wraps the answer. The last test drives that whole path and
 * counts the answers each message gets.
 */
#include "sill/bridge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace sill {
namespace {

TEST(BridgeCall, ReadsTheCommandAndItsArguments) {
  struct Case {
    std::string_view text;
    std::string_view command;
    std::string_view args_json;
  };
  const Case cases[] = {
      {R"({"cmd":"scan","args":{"path":"/a"}})", "scan", R"({"path":"/a"})"},
      {R"({"args":[1,"caf\u00e9"],"cmd":"later"})", "later", "[1,\"caf\xC3\xA9\"]"},
      {R"({"cmd":"bare"})", "bare", "{}"},
      {R"({"cmd":"nulls","args":null})", "nulls", "null"},
      {R"( {"cmd":""} )", "", "{}"},
  };
  for (const auto& c : cases) {
    const auto call = parse_bridge_call(c.text);
    ASSERT_TRUE(call.has_value()) << c.text;
    EXPECT_EQ(call->command, c.command) << c.text;
    EXPECT_EQ(call->args_json, c.args_json) << c.text;
  }
}

TEST(BridgeCall, RefusesTextThatNamesNoCommand) {
  // Every failure gets the same message, from empty or malformed text and trailing junk to a
  // non-object message, a missing or non-string cmd, or invalid UTF-8.
  const std::string_view cases[] = {
      "",
      "scan",
      R"("scan")",
      "[]",
      "null",
      R"({"args":{}})",
      R"({"cmd":5})",
      R"({"cmd":null})",
      R"({"cmd":["scan"]})",
      R"({"cmd":"a"} x)",
      R"({"cmd":"a")",
      "{\"cmd\":\"\xFF\"}",
  };
  for (const auto text : cases) {
    const auto call = parse_bridge_call(text);
    ASSERT_FALSE(call.has_value()) << text;
    EXPECT_EQ(call.error(), "the bridge call names no command") << text;
  }
}

TEST(ReplyEnvelope, CarriesTheValueVerbatimUnderOkOrErr) {
  // The reply JSON is inserted as given under "ok" or "err", so the key order ("b" before "a")
  // survives.
  const std::pair<Reply, std::string_view> cases[] = {
      {{true, "42"}, R"({"ok":42})"},
      {{true, "null"}, R"({"ok":null})"},
      {{true, R"({"b":1,"a":[true]})"}, R"({"ok":{"b":1,"a":[true]}})"},
      {{false, R"("no")"}, R"({"err":"no"})"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(reply_envelope(Reply(reply)), text) << reply.json;

  // An answer with room for the envelope is wrapped in its own buffer: a large answer is not
  // held twice on its way to the page.
  std::string big(1 << 20, 'x');
  big.front() = big.back() = '"';
  // Reserving kReplyEnvelopeRoom extra bytes lets reply_envelope build the envelope inside this
  // string's own allocation, which the data pointer check confirms.
  big.reserve(big.size() + kReplyEnvelopeRoom);
  const char* buffer = big.data();
  const std::string text = reply_envelope({true, std::move(big)});
  EXPECT_EQ(text.data(), buffer);
  EXPECT_TRUE(text.starts_with("{\"ok\":\"xx") && text.ends_with("xx\"}")) << text.substr(0, 16);
}

TEST(WindowCaller, OnlyTheShellsOwnPageIsLocal) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {std::nullopt, false},
      {"", false},
      {"https://example.com/", false},
      {"app://localhost.example.com/", false},
      {"about:blank", false},
  };
  for (const auto& [uri, local] : cases) {
    const Caller caller = window_caller("main", uri);
    EXPECT_EQ(caller.window_label, "main");
    EXPECT_EQ(caller.webview_label, "main");
    const std::string shown(uri.value_or("(none)"));
    if (local) {
      EXPECT_TRUE(std::holds_alternative<LocalOrigin>(caller.origin)) << shown;
    } else {
      const auto* remote = std::get_if<RemoteOrigin>(&caller.origin);
      ASSERT_NE(remote, nullptr) << shown;
      EXPECT_EQ(remote->url_patterns, std::vector<std::string>{std::string(uri.value_or(""))}) << shown;
    }
  }
}

// Records how often the responder ran and the last reply, so each case can assert exactly one
// answer.
struct Answer {
  int count = 0;
  Reply reply;
};

TEST(Bridge, ServesEachMessageWithExactlyOneAnswer) {
  Resolved resolved;
  resolved.allowed_commands["plugin:dialog|open"].push_back({{"main"}, {}, LocalOrigin{}, std::nullopt});
  // Only plugin:dialog|open is listed and the authority is not strict, so "echo" reaches the app
  // handler as an unlisted app command.
  const RuntimeAuthority acl({}, std::move(resolved), false);
  Dispatcher d(acl, AppHandle{"com.example.app", "App", "1.0.0", {}});
  d.set_app_handler([](Invocation& inv) {
    inv.responder.resolve_json(json_string(inv.command + " " + inv.args_json));
    return true;
  });
  // Its address is passed as the native window; the dialog plugin answers "own window" only if
  // that same pointer reaches it.
  int window = 0;
  d.add_plugin(Plugin{"dialog", [&window](PluginCall&& call) {
                        call.responder.resolve_json(call.native_window == &window ? "\"own window\"" : "\"lost\"");
                      }});

  const std::optional<std::string_view> local = "app://localhost/index.html";
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::string_view> uri;
    bool ok;
    std::string_view value;
  };
  // A missing text and unparsable JSON are refused before dispatch. A remote or missing URI makes
  // the caller remote, so even an app command is refused by the ACL.
  const Case cases[] = {
      {R"({"cmd":"echo","args":{"n":1}})", local, true, R"(echo {"n":1})"},
      {R"({"cmd":"echo"})", local, true, "echo {}"},
      {R"({"cmd":"plugin:dialog|open"})", local, true, "own window"},
      {std::nullopt, local, false, "the bridge sends its calls as JSON text"},
      {"{", local, false, "the bridge call names no command"},
      {R"({"cmd":"echo"})", "https://example.com/", false, "Command echo not allowed by ACL"},
      {R"({"cmd":"echo"})", std::nullopt, false, "Command echo not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Answer a;
    serve_bridge_message(d, c.text, "main", c.uri, Responder([&a](Reply r) {
                           ++a.count;
                           a.reply = std::move(r);
                         }),
                         &window);
    const std::string shown(c.text.value_or("(no text)"));
    ASSERT_EQ(a.count, 1) << shown;
    EXPECT_EQ(a.reply.ok, c.ok) << shown;
    // Every answer in these cases, errors included, is a JSON string, so parsing it to std::string
    // compares the value or the message.
    EXPECT_EQ(nlohmann::json::parse(a.reply.json).get<std::string>(), c.value) << shown;
  }
}

}  // namespace
}  // namespace sill
