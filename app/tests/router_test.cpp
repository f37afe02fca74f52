/*
 * Tests the command router that the page calls through. Each command's arguments are decoded
 * before its body runs, errors name the field and the command, and each call is answered exactly
 * once. The Home fixture gives every test its own temporary root and a command context whose app
 * data folder lies inside it, and call() serves one command and collects the single reply. The
 * last test uses route_command instead, which takes an invocation only when its name is one of the
 * four commands and otherwise leaves it unanswered.
 */
#include "router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;

// The timestamped name keeps concurrent fixtures apart.
struct Home {
  fs::path root =
      fs::temp_directory_path() / ("pagefold-router-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  Home() { fs::create_directories(root); }
  // Removal takes an error_code, so a failed cleanup never throws from the destructor.
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Not created by the fixture; the decode test relies on it appearing only when a command body
  // runs.
  fs::path data() const { return root / "com.brassmoor.pagefold"; }
  CommandContext context() const {
    CommandContext ctx;
    // The callback always hands back this fixed path and never an error.
    ctx.app_data_dir = [d = data()]() -> std::expected<fs::path, std::string> { return d; };
    return ctx;
  }
};

sill::Reply call(const Home& home, const std::string& command, const std::string& args_json) {
  sill::Reply got;
  int answers = 0;
  {
    // Counts every reply. The block ends, destroying the responder, before the count is checked,
    // so exactly one reply must have arrived by then.
    sill::Responder responder([&](sill::Reply r) {
      got = std::move(r);
      ++answers;
    });
    serve_command(command, args_json, home.context(), responder);
  }
  EXPECT_EQ(answers, 1);
  return got;
}

std::string rejection_text(const sill::Reply& r) {
  EXPECT_FALSE(r.ok) << r.json;
  // A rejection carries a JSON string, and parsing it back gives the plain message.
  return nlohmann::json::parse(r.json).get<std::string>();
}

struct DecodeCase {
  const char* command;
  const char* args;
  const char* message;
};

TEST(Router, RejectsUndecodableArgumentsBeforeAnyBodyRuns) {
  // Each message is "invalid args `field` for command `name`: " followed by the decoder's reason.
  // maxEdge must fit in u32, so 240.5, -1 and 4294967296 (2^32) all fail, and an array given
  // instead of an object reads as having no keys.
  const DecodeCase cases[] = {
      {"run_quarve", R"({"inputPath":"/x.one","phase":"preview"})",
       "invalid args `overwriteConfirmed` for command `run_quarve`: command run_quarve missing required key "
       "overwriteConfirmed"},
      {"run_quarve", R"({"overwriteConfirmed":false})",
       "invalid args `inputPath` for command `run_quarve`: command run_quarve missing required key inputPath"},
      {"run_quarve", R"({"inputPath":5,"phase":"preview","overwriteConfirmed":false})",
       "invalid args `inputPath` for command `run_quarve`: invalid type: integer `5`, expected a string"},
      {"run_quarve", R"({"inputPath":"/x","exportDir":7,"phase":"preview","overwriteConfirmed":false})",
       "invalid args `exportDir` for command `run_quarve`: invalid type: integer `7`, expected a string"},
      {"run_quarve", R"({"inputPath":"/x","phase":"preview","overwriteConfirmed":"true"})",
       "invalid args `overwriteConfirmed` for command `run_quarve`: invalid type: string \"true\", expected a "
       "boolean"},
      {"run_quarve", R"({"inputPath":null,"phase":"preview","overwriteConfirmed":false})",
       "invalid args `inputPath` for command `run_quarve`: invalid type: null, expected a string"},
      {"make_thumbnails", R"({"paths":[],"maxEdge":240.5})",
       "invalid args `maxEdge` for command `make_thumbnails`: invalid type: floating point `240.5`, expected u32"},
      {"make_thumbnails", R"({"paths":[],"maxEdge":-1})",
       "invalid args `maxEdge` for command `make_thumbnails`: invalid value: integer `-1`, expected u32"},
      {"make_thumbnails", R"({"paths":[],"maxEdge":4294967296})",
       "invalid args `maxEdge` for command `make_thumbnails`: invalid value: integer `4294967296`, expected u32"},
      {"make_thumbnails", R"({"paths":["a",1],"maxEdge":240})",
       "invalid args `paths` for command `make_thumbnails`: invalid type: integer `1`, expected a string"},
      {"make_thumbnails", R"({"paths":"a","maxEdge":240})",
       "invalid args `paths` for command `make_thumbnails`: invalid type: string \"a\", expected a sequence"},
      {"read_text_snippet", R"({"path":"/x","maxChars":"5"})",
       "invalid args `maxChars` for command `read_text_snippet`: invalid type: string \"5\", expected u64"},
      {"read_text_snippet", R"({"maxChars":5})",
       "invalid args `path` for command `read_text_snippet`: command read_text_snippet missing required key path"},
      {"reveal_in_folder", R"([])",
       "invalid args `path` for command `reveal_in_folder`: command reveal_in_folder missing required key path"},
  };
  Home home;
  for (const auto& c : cases) {
    EXPECT_EQ(rejection_text(call(home, c.command, c.args)), c.message) << c.command << " " << c.args;
  }
  // Nothing ran, so the app folder was never created.
  EXPECT_FALSE(fs::exists(home.data()));
}

TEST(Router, MissingAndNullExportDirAreTheSamePreview) {
  Home home;
  const auto absent =
      call(home, "run_quarve", R"({"inputPath":"/no/such.one","phase":"preview","overwriteConfirmed":false})");
  // A null exportDir and extra unknown keys must give exactly the same reply as leaving exportDir
  // out.
  const auto null = call(
      home, "run_quarve",
      R"({"inputPath":"/no/such.one","exportDir":null,"phase":"preview","overwriteConfirmed":false,"extra":[1,{"a":2}]})");
  EXPECT_EQ(absent.ok, null.ok);
  EXPECT_EQ(absent.json, null.json);
}

TEST(Router, AnswersAreCompactJsonWithTextAsItIs) {
  Home home;
  fs::create_directories(home.data());
  { std::ofstream(home.data() / "notes.txt") << "Caf\xC3\xA9 \"quoted\"\nline"; }
  // The file holds UTF-8 é, quotes and a newline. The reply escapes only what JSON requires and
  // keeps é as its raw bytes.
  const std::string args = nlohmann::json{{"path", (home.data() / "notes.txt").string()}, {"maxChars", 100}}.dump();
  const auto r = call(home, "read_text_snippet", args);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "\"Caf\xC3\xA9 \\\"quoted\\\"\\nline\"");

  const auto thumbs = call(home, "make_thumbnails", R"({"paths":[],"maxEdge":240})");
  ASSERT_TRUE(thumbs.ok) << thumbs.json;
  // No paths gives an empty JSON array.
  EXPECT_EQ(thumbs.json, "[]");

  const auto reveal = call(home, "reveal_in_folder", nlohmann::json{{"path", (home.data() / "gone").string()}}.dump());
  // A missing path is rejected with a sentence meant for the user.
  EXPECT_EQ(rejection_text(reveal), "That folder no longer exists.");
}

TEST(Router, HandlesExactlyTheFourNames) {
  for (const char* name : {"run_quarve", "make_thumbnails", "read_text_snippet", "reveal_in_folder"}) {
    // A promise is used because the reply may come from another thread; the wait is capped at ten
    // seconds, so a missing reply fails the test instead of hanging it.
    std::promise<sill::Reply> answered;
    // The arguments are deliberately wrong, so every routed name must still answer, with a decode
    // rejection.
    sill::Invocation inv{
        name, R"({"bogus":true})", {}, {"com.brassmoor.pagefold.test", "", "", {}}, sill::Responder([&](sill::Reply r) {
          answered.set_value(std::move(r));
        })};
    EXPECT_TRUE(route_command(inv)) << name;
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    EXPECT_NE(rejection_text(future.get()).find("invalid args `"), std::string::npos);
  }
  // Near misses: changed case, a trailing space, an empty name, a plugin-style name and a dropped
  // letter.
  for (const char* name : {"Run_quarve", "run_quarve ", "", "plugin:dialog|open", "make_thumbnail"}) {
    bool answered = false;
    sill::Invocation inv{name, "{}", {}, {}, sill::Responder([&](sill::Reply) { answered = true; })};
    EXPECT_FALSE(route_command(inv)) << name;
    EXPECT_FALSE(answered);
    EXPECT_FALSE(inv.responder.answered()) << "the invocation stays with the shell";
    // The test answers each unrouted invocation itself once its checks are done.
    inv.responder.reject_message("done");
  }
}

}  // namespace
}  // namespace pagefold::app
