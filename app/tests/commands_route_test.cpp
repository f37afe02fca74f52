// The commands as the page reaches them: through route_command, with the data folder
// found by the shell under XDG_DATA_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <stdexcept>

#include "commands_fixture.hpp"
#include "router.hpp"

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::samples_dir;
using testing::ScopedEnv;
using testing::TempHome;

class Routed : public ::testing::Test {
 protected:
  // XDG_DATA_HOME points at the temporary data folder, so the app data folder found by the shell
  // is the one TempHome inspects. The old value is restored when the fixture ends.
  Routed() : xdg_("XDG_DATA_HOME", home.data_home().string()) {}

  // Routes one command with the app identifier set, then waits up to 60 seconds for an answer. The
  // responder holds its own share of the promise, so it stays valid wherever the answer is given.
  // route_command must also accept the command.
  sill::Reply call(const std::string& command, const ordered_json& args) {
    auto promise = std::make_shared<std::promise<sill::Reply>>();
    auto answer = promise->get_future();
    sill::Invocation inv;
    inv.command = command;
    inv.args_json = args.dump();
    inv.app.identifier = std::string(testing::kAppIdentifier);
    inv.responder = sill::Responder([promise](sill::Reply r) { promise->set_value(std::move(r)); });
    EXPECT_TRUE(route_command(inv));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answer.get();
  }
  // The answer parsed, after checking that it is compact and keeps its key order.
  ordered_json result(const sill::Reply& r) {
    EXPECT_TRUE(r.ok) << r.json;
    auto j = ordered_json::parse(r.json);
    // Dumping the parsed answer must reproduce the exact text, so extra whitespace or reordered
    // keys in the reply fail here.
    EXPECT_EQ(j.dump(), r.json);
    return j;
  }
  std::string rejection(const sill::Reply& r) {
    EXPECT_FALSE(r.ok) << r.json;
    return ordered_json::parse(r.json).get<std::string>();
  }

  // A null exportDir with phase "preview" asks for a preview. exporting gives a real folder and
  // the overwrite confirmation.
  static ordered_json preview(const fs::path& input) {
    return {{"inputPath", input.string()}, {"exportDir", nullptr}, {"phase", "preview"}, {"overwriteConfirmed", false}};
  }
  static ordered_json exporting(const fs::path& input, const fs::path& dir, bool confirmed) {
    return {{"inputPath", input.string()},
            {"exportDir", dir.string()},
            {"phase", "export"},
            {"overwriteConfirmed", confirmed}};
  }
  // Everything in the one run folder the runs leave.
  std::set<std::string> run_tree() const {
    // run_folder fails the test unless exactly one run folder exists, so every run in a test must
    // leave the same one.
    std::set<std::string> out;
    const fs::path run = home.run_folder();
    for (const auto& e : fs::recursive_directory_iterator(run)) out.insert(fs::relative(e.path(), run).string());
    return out;
  }

  TempHome home;

 private:
  ScopedEnv xdg_;
};

TEST_F(Routed, PreviewThenExportAnswers) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const auto input = samples_dir() / "onenote.rs/New Section 1.one";
  // The input's hash before any run. The answer's before and after must both equal it, showing the
  // run left the input unchanged.
  const auto sum = *sha256_file(input);

  auto p = result(call("run_quarve", preview(input)));
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // The reply keeps insertion order, so the keys are compared as a sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"exitCode", "reportJson", "stderr", "stdout", "exportDir", "integrity",
                                            "written"}));
  EXPECT_EQ(p["exitCode"], 0);
  EXPECT_EQ(p["stderr"], "");
  const fs::path run = home.run_folder();
  EXPECT_EQ(p["exportDir"], (run / "exports").string());
  EXPECT_EQ(p["reportJson"], testing::read_file(run / "recovery-report.json"));
  EXPECT_EQ(p["integrity"].dump(),
            "{\"algorithm\":\"SHA-256\",\"before\":\"" + sum + "\",\"after\":\"" + sum + "\",\"verified\":true}");
  // A preview writes nothing for the user: no files, notebook or text path.
  EXPECT_EQ(p["written"].dump(), "{\"files\":0,\"notebook\":null,\"text\":null}");
  // Preview output stays inside the run folder: only the lock, the report and the exports tree.
  for (const auto& entry : run_tree())
    EXPECT_TRUE(entry == ".lock" || entry == "recovery-report.json" || entry.starts_with("exports")) << entry;

  // The previewed pictures are served back as thumbnails; the report as a snippet.
  std::vector<std::string> pictures;
  for (const auto& f : fs::recursive_directory_iterator(run / "exports"))
    if (f.is_regular_file()) pictures.push_back(f.path().string());
  const auto thumbs = result(call("make_thumbnails", {{"paths", pictures}, {"maxEdge", 240}}));
  ASSERT_EQ(thumbs.size(), 1u) << thumbs.dump().substr(0, 300);
  EXPECT_EQ(thumbs[0]["name"], "attachment-001-preview.jpg");
  // The thumbnail is scaled so that one edge equals maxEdge, 240, whichever edge that is.
  EXPECT_EQ(thumbs[0]["width"].get<int>() == 240 || thumbs[0]["height"].get<int>() == 240, true);
  const auto snippet =
      result(call("read_text_snippet", {{"path", (run / "recovery-report.json").string()}, {"maxChars", 1}}));
  // maxChars 1 keeps only the report's first character, the opening brace of its JSON.
  EXPECT_EQ(snippet, "{");

  const auto out = home.root() / "Exported notes";
  auto e = result(call("run_quarve", exporting(input, out, false)));
  EXPECT_EQ(e["exitCode"], 0) << e["stderr"];
  EXPECT_EQ(e["exportDir"], out.string());
  EXPECT_EQ(e["integrity"]["verified"], true);
  EXPECT_FALSE(e["integrity"].contains("skipped"));
  // After an export the run folder again holds only the lock and the report; the preview's exports
  // are gone.
  EXPECT_EQ(run_tree(), (std::set<std::string>{".lock", "recovery-report.json"}));
  EXPECT_EQ(e["written"]["notebook"], (out / "index.html").string());
  EXPECT_TRUE(fs::exists(out / "index.html"));
  EXPECT_TRUE(fs::exists(out / "recovered-notes.txt"));

  // Exporting again into the same folder needs the user's word.
  const std::string refused = rejection(call("run_quarve", exporting(input, out, false)));
  // A second export into the now non-empty folder is refused with a message quoting one entry
  // found there. With the confirmation set, it runs.
  EXPECT_TRUE(refused.starts_with("That folder already has something in it (for example \u201c")) << refused;
  EXPECT_EQ(result(call("run_quarve", exporting(input, out, true)))["exitCode"], 0);
}

TEST_F(Routed, FolderAsInputAndGuards) {
  const auto folder = home.mkdir("a folder");
  auto r = result(call("run_quarve", preview(folder)));
  // A folder input gives exit code 3 and no report. Integrity is skipped with a reason instead of
  // hashed.
  EXPECT_EQ(r["exitCode"], 3);
  EXPECT_EQ(r["reportJson"], "");
  EXPECT_EQ(r["integrity"].dump(),
            "{\"algorithm\":\"SHA-256\",\"before\":\"\",\"after\":\"\",\"verified\":false,\"skipped\":\"Input is a "
            "folder \u2014 per-file checks are done by the tool itself.\"}");

  // No exportDir key at all is a preview as well; the help guard answers without a run.
  const auto cwd = fs::current_path();
  fs::current_path(home.root());
  home.write("--help", "x");
  // "--help" is a real file in the working folder, so the relative input would be read as a flag.
  // The reply carries exit code 2 and the guard's message, and a run folder is still made.
  r = result(call("run_quarve", {{"inputPath", "--help"}, {"phase", "preview"}, {"overwriteConfirmed", true}}));
  fs::current_path(cwd);
  EXPECT_EQ(r["exitCode"], 2);
  EXPECT_EQ(r["stderr"], "internal: the run was assembled with a help flag");
  EXPECT_EQ(r["stdout"], "");
  EXPECT_EQ(r["exportDir"], (home.run_folder() / "exports").string());
  EXPECT_EQ(r["integrity"]["verified"], true);

  // The phase must match exactly; "Preview" is rejected as unknown rather than taken as a preview.
  EXPECT_EQ(rejection(call("run_quarve",
                           {{"inputPath", folder.string()}, {"phase", "Preview"}, {"overwriteConfirmed", false}})),
            "internal: unknown run phase \"Preview\"");
}

TEST_F(Routed, AbnormalEndOfTheEngine) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  // The router's task body with a context whose engine run throws.
  CommandContext ctx = home.context();
  // serve_command is called directly with an engine_run that throws. The responder lives in a
  // block that closes before got is read.
  ctx.engine_run = [](Config) -> CapturedRun { throw std::logic_error("corrupt state"); };
  sill::Reply got;
  {
    sill::Responder responder([&](sill::Reply r) { got = std::move(r); });
    serve_command("run_quarve", preview(samples_dir() / "tika/testOneNote2016.one").dump(), ctx, responder);
  }
  const auto r = result(got);
  // A thrown engine error becomes exit code 101 with a fixed message naming the support address.
  // Integrity is still reported as verified.
  EXPECT_EQ(r["exitCode"], 101);
  EXPECT_EQ(r["stdout"], "");
  EXPECT_EQ(r["stderr"],
            "That file defeated the recovery engine. Your original has not been touched. Please send it to " +
                std::string(kSupportAddress) + " and we will look at it.");
  EXPECT_EQ(r["integrity"]["verified"], true);
  // And the app goes on serving.
  EXPECT_EQ(result(call("run_quarve", preview(samples_dir() / "tika/testOneNote2016.one")))["exitCode"], 0);
}

TEST_F(Routed, ReadCommandsBeforeAnyRun) {
  const auto outside = home.write("note.txt", "text");
  // Before any run the app data folder does not exist, so both read commands fail on the folder
  // lookup. reveal_in_folder instead reports the missing path itself as gone.
  EXPECT_EQ(rejection(call("make_thumbnails", {{"paths", ordered_json::array()}, {"maxEdge", 240}})),
            "Could not resolve the app folder: No such file or directory");
  EXPECT_EQ(rejection(call("read_text_snippet", {{"path", outside.string()}, {"maxChars", 10}})),
            "Could not resolve the app folder: No such file or directory");
  EXPECT_EQ(rejection(call("reveal_in_folder", {{"path", (home.root() / "gone").string()}})),
            "That folder no longer exists.");
}

}  // namespace
}  // namespace pagefold::app
