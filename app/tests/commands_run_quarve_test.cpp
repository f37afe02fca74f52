#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>

#include "commands_fixture.hpp"
#include "sill/bridge.hpp"

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::samples_dir;
using testing::TempHome;

constexpr std::string_view kSkipped = "Input is a folder \u2014 per-file checks are done by the tool itself.";

std::string sample_sum(const std::string& rel) {
  std::ifstream in(samples_dir() / "SHA256SUMS");
  for (std::string sum, name; in >> sum && std::getline(in >> std::ws, name);)
    if (name == rel) return sum;
  return {};
}

std::vector<std::string> keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Every entry below `dir`, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

RunQuarveArgs preview_of(const fs::path& input) { return {input.string(), std::nullopt, "preview", false}; }
RunQuarveArgs export_of(const fs::path& input, const fs::path& dir, bool confirmed = false) {
  return {input.string(), dir.string(), "export", confirmed};
}

TEST(Sha256File, DigestsFilesAndNothingElse) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  TempHome home;
  const auto empty = home.write("empty", "");
  EXPECT_EQ(sha256_file(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string rel = "onenote.rs/New Section 1.one";  // several 64 KiB pieces
  EXPECT_EQ(sha256_file(samples_dir() / rel), sample_sum(rel));
  EXPECT_EQ(sha256_file(home.root() / "missing"), std::nullopt);
  EXPECT_EQ(sha256_file(home.root()), std::nullopt);
  // A FIFO with no writer is refused at once rather than waited on.
  const auto fifo = home.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(sha256_file(fifo), std::nullopt);
}

// The answer as the page reads it.
ordered_json answer_of(const QuarveResult& r) { return ordered_json::parse(answer_json(QuarveResult(r))); }

// Every regular file below `dir`, relative to it.
std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : tree(dir))
    if (fs::is_regular_file(dir / entry)) out.insert(entry);
  return out;
}

TEST(VisibleEntries, SkipsDotNamesAndTheChosenSection) {
  TempHome home;
  const auto input = home.write("chosen/Work.one", "section");
  const auto other_input = home.write("elsewhere/Work.one", "another section of the same name");
  EXPECT_FALSE(visible_entries(home.root() / "missing", input).any());
  EXPECT_FALSE(visible_entries(home.mkdir("empty"), input).any());
  home.write("dots/.settings", "x");
  home.mkdir("dots/..hidden-dir");
  EXPECT_FALSE(visible_entries(home.root() / "dots", input).any());
  home.write("dots/notes \u00e9.txt", "x");
  EXPECT_EQ(visible_entries(home.root() / "dots", input).other, "notes \u00e9.txt");
  EXPECT_FALSE(visible_entries(home.root() / "chosen/Work.one", input).any()) << "a file is not a folder";

  // The section itself, under its own name or through a link, is never the example.
  auto seen = visible_entries(home.root() / "chosen", input);
  EXPECT_TRUE(seen.input);
  EXPECT_EQ(seen.other, std::nullopt);
  home.link("chosen/link to it.one", input);
  seen = visible_entries(home.root() / "chosen", input);
  EXPECT_TRUE(seen.input);
  EXPECT_EQ(seen.other, std::nullopt);
  // A file of the same name elsewhere is another file.
  seen = visible_entries(home.root() / "chosen", other_input);
  EXPECT_EQ(seen.other.has_value(), true);
  home.write("chosen/Old notes.txt", "x");
  seen = visible_entries(home.root() / "chosen", input);
  EXPECT_EQ(seen.other, "Old notes.txt");
}

TEST(AnswerJson, CompactCamelCaseInOrder) {
  QuarveResult r{3, "{}", "b\u00e9\"\n", "", "/x", std::nullopt, {}};
  EXPECT_EQ(answer_json(QuarveResult(r)),
            "{\"exitCode\":3,\"reportJson\":\"{}\",\"stderr\":\"b\u00e9\\\"\\n\",\"stdout\":\"\","
            "\"exportDir\":\"/x\",\"integrity\":null,\"written\":{\"files\":0,\"notebook\":null,\"text\":null}}");
  r.integrity = IntegrityCheck{"SHA-256", "", "", false, std::string(kSkipped)};
  r.written = {506, "/out/index (2).html", "/out/recovered-notes.txt"};
  EXPECT_TRUE(
      answer_json(QuarveResult(r))
          .ends_with(",\"integrity\":{\"algorithm\":\"SHA-256\",\"before\":\"\",\"after\":\"\",\"verified\":false,"
                     "\"skipped\":\"" +
                     std::string(kSkipped) +
                     "\"},\"written\":{\"files\":506,\"notebook\":\"/out/index (2).html\","
                     "\"text\":\"/out/recovered-notes.txt\"}}"));
  r.integrity = IntegrityCheck{"SHA-256", "ab", "ab", true, std::nullopt};
  EXPECT_EQ(answer_of(r)["integrity"].dump(),
            "{\"algorithm\":\"SHA-256\",\"before\":\"ab\",\"after\":\"ab\",\"verified\":true}");
}

// Every text reaches the page as the JSON reader would have written it: each byte value,
// escapes at both ends, long runs, and bytes that are not UTF-8 (as U+FFFD). A report string
// with room is escaped where it lies; one without gets a new string; both say the same.
TEST(AnswerJson, TextsAsTheJsonReaderWritesThem) {
  std::string every_byte;
  for (int c = 1; c < 128; ++c) every_byte += static_cast<char>(c);
  const std::string texts[] = {
      "",
      std::string(1, '\0') + "\"\\/\b\f\n\r\t\x01\x1f\x7f",
      every_byte,
      "{\n  \"source_path\": \"C:\\\\notes\\\"\",\n  \"pages\": []\n}\n",
      std::string(100000, '"') + "\u00e9\u4e2d\U0001F600" + std::string(100000, '\n'),
      "bad \xff\xc3 bytes",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string want = ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    for (const bool room : {false, true}) {
      QuarveResult r{0, text, text, text, text, IntegrityCheck{}, {1, text, std::nullopt}};
      if (room) r.report_json.reserve(2 * text.size() + answer_room(r));
      const char* buffer = r.report_json.data();
      const std::string answer = answer_json(std::move(r));
      const ordered_json parsed = ordered_json::parse(answer);
      for (const char* key : {"reportJson", "stderr", "stdout", "exportDir"})
        EXPECT_EQ(parsed[key].dump(), want) << key;
      EXPECT_EQ(parsed["written"]["notebook"].dump(), want);
      EXPECT_NE(answer.find("\"reportJson\":" + want + ","), std::string::npos);
      if (room && text.size() > 1000) {
        EXPECT_EQ(answer.data(), buffer) << "escaped where it lies";
        EXPECT_GE(answer.capacity(), answer.size() + sill::kReplyEnvelopeRoom);
      }
    }
  }
}

TEST(RunQuarve, PreviewThenExportOfRealSections) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  TempHome home;
  const std::string rel = "tika/testOneNoteEmbeddedImage.one";
  const auto input = samples_dir() / rel;

  auto preview = run_quarve(home.context(), preview_of(input));
  ASSERT_TRUE(preview) << preview.error();
  const ordered_json p = answer_of(*preview);
  EXPECT_EQ(keys(p), (std::vector<std::string>{"exitCode", "reportJson", "stderr", "stdout", "exportDir", "integrity",
                                               "written"}));
  EXPECT_EQ(p["exitCode"], 0) << p["stdout"] << p["stderr"];
  EXPECT_EQ(p["stderr"], "");
  EXPECT_NE(p["stdout"], "");
  const fs::path run = home.run_folder();
  EXPECT_EQ(p["exportDir"], (run / "exports").string());
  const auto report = ordered_json::parse(p["reportJson"].get<std::string>());
  EXPECT_EQ(report["page_count"].get<int>(), static_cast<int>(report["pages"].size()));
  EXPECT_EQ(p["reportJson"], testing::read_file(run / "recovery-report.json"));
  EXPECT_EQ(keys(p["integrity"]), (std::vector<std::string>{"algorithm", "before", "after", "verified"}));
  EXPECT_EQ(p["integrity"]["algorithm"], "SHA-256");
  EXPECT_EQ(p["integrity"]["before"], sample_sum(rel));
  EXPECT_EQ(p["integrity"]["after"], sample_sum(rel));
  EXPECT_EQ(p["integrity"]["verified"], true);
  EXPECT_EQ(p["written"].dump(), "{\"files\":0,\"notebook\":null,\"text\":null}");
  EXPECT_FALSE(fs::is_empty(run / "exports" / "attachments"));

  // The export has a run folder of its own, with only its report, and the preview's is gone.
  const std::string rel2 = "onenote.rs/New Section 1.one";
  const auto out = home.root() / "chosen/new folder";
  auto exported = run_quarve(home.context(), export_of(samples_dir() / rel2, out));
  ASSERT_TRUE(exported) << exported.error();
  const ordered_json e = answer_of(*exported);
  EXPECT_EQ(e["exitCode"], 0) << e["stdout"] << e["stderr"];
  EXPECT_EQ(e["exportDir"], out.string());
  EXPECT_EQ(e["integrity"]["before"], sample_sum(rel2));
  EXPECT_EQ(e["integrity"]["verified"], true);
  EXPECT_FALSE(e["integrity"].contains("skipped"));
  const fs::path run2 = home.run_folder();
  EXPECT_NE(run2, run);
  EXPECT_EQ(tree(run2), (std::set<std::string>{".lock", "recovery-report.json"}));
  EXPECT_NE(ordered_json::parse(e["reportJson"].get<std::string>())["pages"].size(), 0u);
  EXPECT_EQ(e["written"]["notebook"], (out / "index.html").string());
  EXPECT_EQ(e["written"]["text"], (out / "recovered-notes.txt").string());
  EXPECT_EQ(e["written"]["files"], files_below(out).size());
  EXPECT_TRUE(fs::is_regular_file(out / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(out / "recovered-notes.txt"));
  EXPECT_FALSE(fs::exists(out / "recovery-report.json"));
}

// A second export into the same folder, and one into the section's own folder: the answer
// names the files this run wrote, numbered where the names were taken, and counts them.
TEST(RunQuarve, WrittenNamesWhatThisExportPutInPlace) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  TempHome home;
  const auto input = samples_dir() / "tika/testOneNoteEmbeddedImage.one";
  const auto out = home.root() / "twice";
  auto first = run_quarve(home.context(), export_of(input, out));
  ASSERT_TRUE(first) << first.error();
  const auto before = files_below(out);
  auto second = run_quarve(home.context(), export_of(input, out, true));
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->exit_code, 0) << second->stdout_text << second->stderr_text;
  const auto after = files_below(out);
  EXPECT_EQ(second->written.files, after.size() - before.size());
  EXPECT_EQ(first->written.files, before.size());
  ASSERT_TRUE(second->written.notebook);
  EXPECT_EQ(*second->written.notebook, (out / "index (2).html").string());
  EXPECT_TRUE(fs::is_regular_file(*second->written.notebook));
  EXPECT_EQ(second->written.text, (out / "recovered-notes (2).txt").string());
  EXPECT_EQ(answer_of(*second)["written"]["notebook"], (out / "index (2).html").string());

  // Beside the original: it stays as it was and is not counted.
  const auto own = home.root() / "own folder";
  fs::create_directories(own);
  fs::copy_file(input, own / "Section.one");
  auto beside = run_quarve(home.context(), export_of(own / "Section.one", own, true));
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(beside->exit_code, 0);
  EXPECT_EQ(beside->written.files, files_below(own).size() - 1);
  EXPECT_EQ(beside->written.notebook, (own / "index.html").string());
  EXPECT_TRUE(beside->integrity->verified);
}

// Folders a user may pick × what the question says of them. It begins with the words the
// page knows it by, says that nothing will be replaced, and never offers the chosen section
// as an example.
TEST(RunQuarve, OverwriteQuestion) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  TempHome home;
  const auto sample = samples_dir() / "joplin/simple_notebook/Quick Notes.one";
  const std::string tail =
      " Nothing in it will be replaced: where a name is already taken, the new file gets a numbered name beside the "
      "old one, such as \u201cindex (2).html\u201d. Choose an empty folder \u2014 a brand-new one is perfect \u2014 "
      "or confirm you're happy to write into this one.";
  struct Case {
    std::string name;
    std::vector<std::string> files;  // "*" stands for the chosen section itself
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"hidden only", {".settings"}, std::nullopt},
      {"one other file",
       {"mine.txt"},
       "That folder already has something in it (for example \u201cmine.txt\u201d)." + tail},
      {"only the original", {"*"}, "That folder already has something in it: the section file you chose." + tail},
      {"the original and another",
       {"*", ".hidden", "Old notes.txt"},
       "That folder already has something in it (for example \u201cOld notes.txt\u201d)." + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = home.mkdir(c.name);
    fs::path input = sample;
    for (const auto& f : c.files) {
      if (f == "*") {
        input = folder / "Quick Notes.one";
        fs::copy_file(sample, input);
      } else {
        home.write(fs::path(c.name) / f, "keep");
      }
    }
    const auto contents = tree(folder);
    auto r = run_quarve(home.context(), export_of(input, folder));
    if (!c.want) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *c.want);
    EXPECT_EQ(r.error().find("Quick Notes"), std::string::npos);
    EXPECT_EQ(tree(folder), contents) << "nothing written";

    // Confirmed, the run writes beside what is there and leaves it alone.
    r = run_quarve(home.context(), export_of(input, folder, true));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
    for (const auto& f : contents) EXPECT_TRUE(fs::exists(folder / f)) << f;
    EXPECT_TRUE(fs::exists(folder / "recovered-notes.txt"));
    EXPECT_TRUE(r->integrity->verified);
  }

  // A preview never asks, whatever the flag says.
  EXPECT_TRUE(run_quarve(home.context(), preview_of(sample)));
}

TEST(RunQuarve, RejectionsBeforeTheRun) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  TempHome home;
  const auto input = samples_dir() / "tika/testOneNote2016.one";
  home.write("data/com.brassmoor.pagefold/preview-staging/earlier.json", "earlier");
  home.write("a-file", "x");

  struct Case {
    RunQuarveArgs args;
    std::string want;
  };
  const Case cases[] = {
      {{input.string(), std::nullopt, "Preview", false}, "internal: unknown run phase \"Preview\""},
      {{input.string(), std::nullopt, "export ", false}, "internal: unknown run phase \"export \""},
      {{input.string(), std::nullopt, "", false}, "internal: unknown run phase \"\""},
      {{(home.root() / "gone.one").string(), std::nullopt, "preview", false},
       "The chosen item no longer exists: " + (home.root() / "gone.one").string()},
      {{"", std::nullopt, "preview", false}, "The chosen item no longer exists: "},
  };
  for (const auto& c : cases) {
    auto r = run_quarve(home.context(), c.args);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
    // Nothing on disk changed: the earlier run's working folder is still there.
    EXPECT_EQ(tree(home.staging()), std::set<std::string>{"earlier.json"});
  }

  // Export folder below a file: the run's own folder is already made, and what an earlier
  // run left is gone.
  auto r = run_quarve(home.context(), export_of(input, home.root() / "a-file/sub"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not create the export folder: Not a directory");
  EXPECT_EQ(tree(home.run_folder()), std::set<std::string>{".lock"});
  EXPECT_EQ(tree(home.staging()).size(), 2u);
  r = run_quarve(home.context(), export_of(input, ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not create the export folder: No such file or directory");

  // The working folder itself cannot be made: the data folder is a file.
  fs::remove_all(home.app_data());
  home.write("data/com.brassmoor.pagefold", "not a folder");
  r = run_quarve(home.context(), preview_of(input));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not prepare the working folder: Not a directory");

  CommandContext broken;
  broken.app_data_dir = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("no home folder"));
  };
  r = run_quarve(broken, preview_of(input));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not resolve a working folder: no home folder");
}

TEST(RunQuarve, PreviewFolderThatCannotBeMade) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  TempHome home;
  // A data folder so deep that the run folder and its lock file still fit within PATH_MAX
  // and the run folder's "exports" does not; no permissions involved, so it holds for root
  // too. Below the data folder: "/preview-staging" 16, "/run-" and 16 digits 21, "/.lock" 6.
  const std::size_t depth = 4095 - 16 - 21 - 6;
  fs::path deep = home.root();
  while (deep.native().size() + 1 + 250 < depth) deep /= std::string(250, 'd');
  deep /= std::string(depth - deep.native().size() - 1, 'e');
  fs::create_directories(deep);
  CommandContext ctx;
  ctx.app_data_dir = [deep]() -> std::expected<fs::path, std::string> { return deep; };
  auto r = run_quarve(ctx, preview_of(samples_dir() / "tika/testOneNote2016.one"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not prepare the preview folder: File name too long");
  EXPECT_TRUE(fs::is_directory(deep / "preview-staging"));
  std::set<std::string> runs;
  for (const auto& entry : fs::directory_iterator(deep / "preview-staging")) runs.insert(entry.path().filename());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs.begin()->starts_with("run-")) << *runs.begin();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Every entry at or below `dir` whose mode is not the one its kind should have.
std::vector<std::string> modes_other_than(const fs::path& dir, mode_t folders, mode_t files) {
  std::vector<std::string> out;
  if (mode_of(dir) != folders) out.push_back(dir.string() + " " + std::to_string(mode_of(dir)));
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const mode_t want = it->is_directory() ? folders : files;
    if (mode_of(it->path()) != want) out.push_back(it->path().string() + " " + std::to_string(mode_of(it->path())));
  }
  return out;
}

TEST(RunQuarve, WorkingAreaIsPrivateWhateverTheUmask) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  // A section with pictures, so a preview writes pictures as well as the report.
  const auto input = samples_dir() / "tika/testOneNoteEmbeddedImage.one";
  for (const mode_t mask : {0, 022, 077}) {
    for (const bool existing : {false, true}) {
      for (const bool export_run : {false, true}) {
        SCOPED_TRACE("umask " + std::to_string(mask) + (existing ? ", loose folders there before" : ", first run") +
                     (export_run ? ", export" : ", preview"));
        TempHome home;
        if (existing) {
          // Left open by an earlier version: the data folder and the working area are taken
          // back; the folder above them is not the app's and keeps its mode.
          home.write("data/com.brassmoor.pagefold/preview-staging/recovery-report.json", "{}");
          home.mkdir("data/com.brassmoor.pagefold/webview");
          for (const auto& [dir, mode] : {std::pair{home.data_home(), 0755},
                                          {home.app_data(), 0777},
                                          {home.staging(), 0755},
                                          {home.app_data() / "webview", 0755}})
            ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(mode)), 0);
        }
        const mode_t old_mask = ::umask(mask);
        const auto out = home.root() / "chosen";
        auto r = run_quarve(home.context(), export_run ? export_of(input, out) : preview_of(input));
        ::umask(old_mask);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->exit_code, 0) << r->stdout_text << r->stderr_text;

        EXPECT_EQ(mode_of(home.data_home()), existing ? 0755u : 0700u);
        EXPECT_EQ(mode_of(home.app_data()), 0700u);
        EXPECT_EQ(modes_other_than(home.staging(), 0700, 0600), std::vector<std::string>{});
        const fs::path run = home.run_folder();
        EXPECT_TRUE(fs::is_regular_file(run / "recovery-report.json"));
        if (existing) {
          EXPECT_EQ(mode_of(home.app_data() / "webview"), 0755u) << "not the working area's";
        }
        if (export_run) {
          // The chosen folder is the user's: what the engine wrote there keeps what the umask gives.
          EXPECT_TRUE(fs::is_regular_file(out / "recovered-notes.txt"));
          EXPECT_EQ(modes_other_than(out, 0777 & ~mask, 0666 & ~mask), std::vector<std::string>{});
        } else {
          EXPECT_FALSE(fs::is_empty(run / "exports" / "attachments"));
        }
      }
    }
  }
}

TEST(RunQuarve, FolderAsInputIsSkippedAndUnreadable) {
  TempHome home;
  const auto folder = home.mkdir("a folder.one");
  auto r = run_quarve(home.context(), preview_of(folder));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->report_json, "");
  const std::string json = answer_json(std::move(*r));
  EXPECT_TRUE(
      json.ends_with(",\"integrity\":{\"algorithm\":\"SHA-256\",\"before\":\"\",\"after\":\"\","
                     "\"verified\":false,\"skipped\":\"" +
                     std::string(kSkipped) + "\"},\"written\":{\"files\":0,\"notebook\":null,\"text\":null}}"))
      << json;
}

TEST(RunQuarve, GuardsAroundTheEngine) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  TempHome home;
  const std::string rel = "tika/testOneNote2016.one";
  const std::string sum = sample_sum(rel);
  int engine_calls = 0;
  CommandContext ctx = home.context();

  // Abnormal end: whatever the engine captured is dropped, and a report file is not read when
  // the writer never named it.
  ctx.engine_run = [&](Config config) -> CapturedRun {
    ++engine_calls;
    std::ofstream(*config.report_path) << "{\"partial\":true}";
    throw std::runtime_error("boom");
  };
  auto r = run_quarve(ctx, preview_of(samples_dir() / rel));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(engine_calls, 1);
  EXPECT_EQ(r->exit_code, 101);
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_EQ(r->stderr_text,
            "That file defeated the recovery engine. Your original has not been "
            "touched. Please send it to " +
                std::string(kSupportAddress) + " and we will look at it.");
  EXPECT_EQ(r->report_json, "");
  EXPECT_EQ(answer_of(*r)["written"].dump(), "{\"files\":0,\"notebook\":null,\"text\":null}");
  ASSERT_TRUE(r->integrity);
  EXPECT_EQ(r->integrity->after, sum);
  EXPECT_TRUE(r->integrity->verified);

  // Not an exception type of the standard library either, and the next run is served.
  ctx.engine_run = [&](Config) -> CapturedRun {
    ++engine_calls;
    throw 42;
  };
  r = run_quarve(ctx, preview_of(samples_dir() / rel));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 101);
  EXPECT_EQ(r->report_json, "");

  // Help flag in the filled arguments: an input named "-h" in the current folder.
  const auto cwd = fs::current_path();
  fs::current_path(home.root());
  fs::copy_file(samples_dir() / rel, home.root() / "-h");
  r = run_quarve(ctx, {"-h", std::nullopt, "preview", false});
  auto r2 = run_quarve(ctx, {"--help", std::nullopt, "preview", false});
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 2);
  EXPECT_EQ(r->stderr_text, "internal: the run was assembled with a help flag");
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_EQ(r->integrity->before, sum);
  EXPECT_TRUE(r->integrity->verified);
  EXPECT_EQ(r->written.files, 0u);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "The chosen item no longer exists: --help");
  EXPECT_EQ(engine_calls, 2);
}

TEST(RunQuarve, PhaseChoosesTheTemplateOnly) {
  TempHome home;
  const auto input = home.write("in.one", "not really a section");
  std::vector<Config> seen;
  CommandContext ctx = home.context();
  ctx.engine_run = [&](Config c) -> CapturedRun {
    seen.push_back(c);
    return {0, "out", "err", {}};
  };
  auto r = run_quarve(ctx, {input.string(), std::nullopt, "export", false});
  ASSERT_TRUE(r) << r.error();
  const std::string report = (home.run_folder() / "recovery-report.json").string();
  const std::string exports = (home.run_folder() / "exports").string();
  EXPECT_EQ(r->export_dir, exports);
  EXPECT_EQ(r->stdout_text, "out");
  EXPECT_EQ(r->stderr_text, "err");
  const auto chosen = home.write("chosen/taken.txt", "x").parent_path();
  r = run_quarve(ctx, {input.string(), chosen.string(), "preview", true});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->export_dir, chosen.string());

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].file_path, input.string());
  EXPECT_EQ(seen[0].report_path, report);
  EXPECT_EQ(seen[0].export_dir, exports);
  EXPECT_EQ(seen[0].text_path, exports + "/recovered-notes.txt");
  EXPECT_FALSE(seen[0].preview_only);
  EXPECT_EQ(seen[1].export_dir, chosen.string());
  EXPECT_EQ(seen[1].text_path, std::nullopt);
  EXPECT_TRUE(seen[1].preview_only);
}

TEST(RunQuarve, OneRunAtATime) {
  TempHome home;
  const auto input = samples_dir() / "tika/testOneNoteEmbeddedImage.one";
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const auto out = home.root() / "first";
  std::promise<void> entered;
  std::promise<void> go;
  CommandContext held = home.context();
  held.engine_run = [&, resume = go.get_future().share()](Config c) {
    entered.set_value();
    resume.wait();
    return run_capturing(std::move(c));
  };
  auto first = std::async(std::launch::async, [&] { return run_quarve(held, export_of(input, out)); });
  // Let the first run go however this test ends, or the future would wait for it for ever.
  struct Release {
    std::promise<void>& go;
    ~Release() {
      try {
        go.set_value();
      } catch (const std::future_error&) {
      }
    }
  } release{go};
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // While the first run is inside the engine, every other call is refused before it looks
  // at anything: its folder is not made, the working folder is not wiped.
  const auto staging_during = tree(home.staging());
  const auto other = home.root() / "second";
  for (const auto& args :
       {preview_of(input), export_of(input, other, true), export_of(home.root() / "gone.one", other)}) {
    auto r = run_quarve(home.context(), args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A scan or export is already running \u2014 please wait for it to finish.");
  }
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(tree(home.staging()), staging_during);

  go.set_value();
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->stdout_text << r->stderr_text;
  EXPECT_TRUE(fs::is_regular_file(out / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(out / "recovered-notes.txt"));
  EXPECT_EQ(testing::read_file(home.run_folder() / "recovery-report.json"), r->report_json);

  // Once it is over the next call is served, and a refused one does not hold the slot.
  ASSERT_FALSE(run_quarve(home.context(), preview_of(home.root() / "gone.one")));
  auto next = run_quarve(home.context(), preview_of(input));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->exit_code, 0);
}

// An export whose folder was removed part-way, and made again by the notes: the answer
// names only what is still there; the engine counts what is (here the notes alone).
TEST(RunQuarve, WrittenLeavesOutWhatIsGoneByTheAnswer) {
  TempHome home;
  const auto input = home.write("in.one", "bytes");
  const auto out = home.root() / "out";
  CommandContext ctx = home.context();
  ctx.engine_run = [&](Config) -> CapturedRun {
    RunOutputs outputs;
    outputs.notebook = (out / "index.html").string();
    fs::remove_all(out);
    outputs.text = home.write("out/recovered-notes.txt", "notes").string();
    outputs.export_files = 1;
    return {4, "", "stopped", std::move(outputs)};
  };
  auto r = run_quarve(ctx, export_of(input, out));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->written.files, 1u);
  EXPECT_EQ(r->written.notebook, std::nullopt);
  EXPECT_EQ(r->written.text, (out / "recovered-notes.txt").string());
}

TEST(RunQuarve, InputDeletedDuringTheRun) {
  TempHome home;
  const auto input = home.write("in.one", "bytes");
  CommandContext ctx = home.context();
  ctx.engine_run = [&](Config) -> CapturedRun {
    fs::remove(input);
    return {2, "", "gone", {}};
  };
  auto r = run_quarve(ctx, preview_of(input));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->integrity->before, "");
  EXPECT_EQ(r->integrity->after, "");
  EXPECT_FALSE(r->integrity->verified);
  EXPECT_EQ(r->integrity->skipped, kSkipped);
}

// A FIFO put in the input's place just after it was found to be a regular file, before the
// first digest or before the second: the run is not held, it ends as it would for any input
// it cannot read, and the next run is served.
TEST(RunQuarve, FifoSwappedInAfterTheRegularFileCheck) {
  TempHome home;
  const std::string bytes = "not really a section";
  const auto input = home.write("in.one", bytes);
  const auto kept = home.root() / "kept.one";
  const std::string sum = *sha256_file(input);

  for (const int swap_at : {1, 2}) {
    SCOPED_TRACE(swap_at == 1 ? "before the first digest" : "before the second digest");
    int checks = 0;
    CommandContext ctx = home.context();
    ctx.input_checked = [&](const fs::path& path) {
      if (++checks != swap_at) return;
      fs::rename(path, kept);
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    auto running = std::async(std::launch::async, [&] { return run_quarve(ctx, preview_of(input)); });
    // Should the run wait on the FIFO after all, a writer comes and goes until it is free,
    // so that this test fails instead of hanging with it.
    const bool held = running.wait_for(std::chrono::seconds(60)) == std::future_status::timeout;
    while (running.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
      if (const int w = ::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
    }
    EXPECT_FALSE(held) << "the run waited on the FIFO";
    auto r = running.get();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->integrity);
    if (swap_at == 1) {
      // The engine is handed the FIFO and refuses it as it refuses a folder.
      EXPECT_EQ(r->exit_code, 3) << r->stdout_text << r->stderr_text;
      EXPECT_EQ(r->integrity->before, "");
      EXPECT_EQ(r->integrity->skipped, kSkipped);
    } else {
      EXPECT_EQ(r->integrity->before, sum);
      EXPECT_EQ(r->integrity->after, "");
      EXPECT_FALSE(r->integrity->verified);
      EXPECT_FALSE(r->integrity->skipped);
    }

    fs::remove(input);
    fs::rename(kept, input);
    auto next = run_quarve(home.context(), preview_of(input));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->integrity->after, sum);
    EXPECT_TRUE(next->integrity->verified);
  }
}

}  // namespace
}  // namespace pagefold::app
