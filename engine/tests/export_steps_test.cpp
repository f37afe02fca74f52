#include "outputs/export_steps.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/report_json.hpp"
#include "outputs/writer.hpp"
#include "pagefold/pictures/image.hpp"
#include "samples.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDone = "\nYour notes were read locally and never left this machine. Done.\n";
constexpr std::string_view kExit1 =
    "The export finished but wrote no files, so there is nothing in that folder yet \u2014 I would rather tell you "
    "that than show you a tick. Your original is exactly as it was. Please send us this file and we will find out "
    "why.\n";

std::string exit4(std::string_view why) {
  return "The export could not be written (" + std::string(why) +
         "), so there is nothing in that folder yet. Your original is exactly as it was.\n";
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::byte> bytes_of(std::string_view s) {
  std::vector<std::byte> out;
  for (const char c : s) out.push_back(static_cast<std::byte>(c));
  return out;
}

// A 300 x 300 gradient: large enough to get a preview picture, and it shrinks well.
std::vector<std::byte> gradient_png() {
  Image image;
  image.width = image.height = 300;
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 300; ++x)
      image.samples8.insert(image.samples8.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0});
  return encode_png(image).value();
}

struct Outcome {
  int code = 0;
  std::string out, err, stderr_note;
  RunOutputs outputs;
};

class ExportStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pagefold-steps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "file") << "a file, not a folder";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static RecoveryReport sample_report() {
    RecoveryReport r;
    r.source_path = "Section.one";
    r.file_kind = ".one section file";
    r.page_count = 1;
    r.pages = {{1, "Plans", "first\n\nsecond", false}};
    r.attachments = {{"attachment-001.png", "PNG", 4, "", true}, {"attachment-002.pdf", "PDF", 3, "", false}};
    r.limitations = {"One limitation."};
    return r;
  }
  static std::vector<RecoveredAttachment> sample_attachments() {
    std::vector<RecoveredAttachment> a(2);
    a[0].bytes = bytes_of("\x89PNG");
    a[1].bytes = bytes_of("%PD");
    return a;
  }

  Outcome finish(const Config& config, RecoveryReport& report, std::vector<RecoveredAttachment> attachments) {
    std::ostringstream out, err, note;
    auto* old = std::cerr.rdbuf(note.rdbuf());
    RunOutputs outputs;
    const int code = finish_run(config, report, attachments, out, err, outputs);
    std::cerr.rdbuf(old);
    return {code, out.str(), err.str(), note.str(), std::move(outputs)};
  }
  std::string p(const fs::path& rel) const { return (dir_ / rel).string(); }

  fs::path dir_;
};

TEST_F(ExportStepsTest, AFullExportWritesEverythingAndAgainBesideIt) {
  Config config;
  config.export_dir = p("out");
  config.report_path = p("r/report.json");
  config.text_path = p("notes/notes.txt");

  RecoveryReport first = sample_report();
  Outcome run = finish(config, first, sample_attachments());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.stderr_note, "");
  EXPECT_EQ(run.out, "Wrote HTML notebook to: " + p("out") + "\n" + "Extracted 2 embedded file(s) to: " +
                         p("out/attachments") + "\n" + "\nWrote recovery report: " + p("r/report.json") + "\n" +
                         "Wrote plain-text notes to: " + p("notes/notes.txt") + "\n" + std::string(kDone));
  EXPECT_EQ(first.attachments[0].written_as, WrittenAs::Original);
  EXPECT_EQ(first.attachments[0].written_bytes, 4u);
  EXPECT_EQ(get(dir_ / "r/report.json"), to_json(first));
  EXPECT_EQ(get(dir_ / "notes/notes.txt"),
            "Recovered OneNote notes\n=======================\n\n"
            "# Plans\n\nfirst\n\nsecond\n\n---\n\n");
  EXPECT_EQ(snapshot_emitted_outputs().size(), 5u);  // two originals, a page, the index, the notes

  RecoveryReport second = sample_report();
  run = finish(config, second, sample_attachments());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.stderr_note,
            "note: an index.html was already in that folder, so yours is untouched and the "
            "recovered one was written as " +
                p("out/index (2).html") + "\n");
  EXPECT_EQ(run.out,
            "Wrote HTML notebook to: " + p("out") + "\n" +
                "  note: 'attachment-001.png' was already in that folder, so yours is untouched and the recovered "
                "file was written as 'attachment-001 (2).png'\n"
                "  note: 'attachment-002.pdf' was already in that folder, so yours is untouched and the recovered "
                "file was written as 'attachment-002 (2).pdf'\n"
                "Extracted 2 embedded file(s) to: " +
                p("out/attachments") + "\n" + "\nWrote recovery report: " + p("r/report (2).json") + "\n" +
                "Wrote plain-text notes to: " + p("notes/notes (2).txt") + "\n" + std::string(kDone));
  EXPECT_EQ(second.attachments[0].file_name, "attachment-001 (2).png");
  EXPECT_EQ(second.attachments[1].file_name, "attachment-002 (2).pdf");
  EXPECT_EQ(get(dir_ / "r/report (2).json"), to_json(second));
  EXPECT_EQ(get(dir_ / "r/report.json"), to_json(first));
  EXPECT_EQ(snapshot_emitted_outputs().size(), 5u);  // only this run's files

  // What the second run put in place, as it was named on disk.
  EXPECT_EQ(run.outputs.notebook, p("out/index (2).html"));
  EXPECT_EQ(run.outputs.report, p("r/report (2).json"));
  EXPECT_EQ(run.outputs.text, p("notes/notes (2).txt"));
  ASSERT_EQ(run.outputs.export_files.size(), 5u);
  for (const std::string& file : run.outputs.export_files) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  EXPECT_EQ(run.outputs.export_files.back(), p("notes/notes (2).txt"));
}

TEST_F(ExportStepsTest, OutcomesOfFailedAndPartialRuns) {
  struct Case {
    const char* name;
    Config config;
    std::string out, err;
    int code;
  };
  const std::string not_dir = std::make_error_code(std::errc::not_a_directory).message();
  Config report_only, text_only, no_folder, nothing, text_ok;
  report_only.report_path = p("file/r.json");
  text_only.text_path = p("file/notes.txt");
  no_folder.export_dir = p("file/out");
  no_folder.report_path = p("r.json");
  no_folder.text_path = p("notes.txt");
  text_ok.text_path = p("notes.txt");
  const std::vector<Case> cases = {
      {"a report alone is no export", report_only, "\nCould not write report: " + not_dir + "\n" + std::string(kDone),
       "", 0},
      {"only the text file, failing", text_only, "Could not write text: " + not_dir + "\n", std::string(kExit1), 1},
      {"uncreatable export folder", no_folder,
       "Could not write HTML export: " + not_dir + "\n\nWrote recovery report: " + p("r.json") +
           "\nWrote plain-text notes to: " + p("notes (2).txt") + "\n",
       exit4(not_dir), 4},
      {"no output asked for", nothing, std::string(kDone), "", 0},
      {"only the text file", text_ok, "Wrote plain-text notes to: " + p("notes (2).txt") + "\n" + std::string(kDone),
       "", 0},
  };
  std::ofstream(dir_ / "notes.txt") << "mine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryReport report = sample_report();
    const Outcome run = finish(c.config, report, sample_attachments());
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(report.attachments[0].written_as, WrittenAs::NotWritten);
    fs::remove(dir_ / "notes (2).txt");
    fs::remove(dir_ / "r.json");
  }
  EXPECT_EQ(get(dir_ / "notes.txt"), "mine");
}

TEST_F(ExportStepsTest, APreviewPrintsNoNotebookLineAndNoNoteForPlannedPreviewNames) {
  Config config;
  config.preview_only = true;
  config.export_dir = p("exports");
  config.report_path = p("report.json");
  RecoveryReport report = sample_report();
  std::vector<RecoveredAttachment> attachments = sample_attachments();
  attachments[0].bytes = gradient_png();
  report.attachments[0].size = attachments[0].bytes.size();

  Outcome run = finish(config, report, attachments);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Extracted 1 embedded file(s) to: " + p("exports/attachments") +
                         "\n\nWrote recovery report: " + p("report.json") + "\n" + std::string(kDone));
  EXPECT_EQ(report.attachments[0].file_name, "attachment-001-preview.png");
  EXPECT_EQ(report.attachments[0].written_as, WrittenAs::PreviewThumbnail);
  EXPECT_GT(report.attachments[0].written_bytes, 0u);
  EXPECT_EQ(report.attachments[1].written_as, WrittenAs::NotWritten);
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
  EXPECT_FALSE(fs::exists(dir_ / "exports/index.html"));

  // A taken preview name is a real alternative and gets its note.
  report = sample_report();
  report.attachments[0].size = attachments[0].bytes.size();
  run = finish(config, report, attachments);
  EXPECT_NE(run.out.find("  note: 'attachment-001-preview.png' was already in that folder, so yours is untouched "
                         "and the recovered file was written as 'attachment-001-preview (2).png'\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(report.attachments[0].file_name, "attachment-001-preview (2).png");

  // A failing HTML step in a preview is reported and the run still ends well.
  config.export_dir = p("file/exports");
  report = sample_report();
  run = finish(config, report, attachments);
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.out.starts_with("Could not write HTML export: ")) << run.out;
  EXPECT_EQ(run.err, "");
}

// ---- End to end through the `pagefold` command ----

class PagefoldCommandTest : public ExportStepsTest {
 protected:
  void SetUp() override {
    ExportStepsTest::SetUp();
    const char* bin = std::getenv("PAGEFOLD_BIN_DIR");
    if (bin) binary_ = fs::path(bin) / "engine" / "pagefold";
    if (!bin || !fs::exists(binary_)) GTEST_SKIP() << "no pagefold binary";
    section_ = fixture::samples_dir() / "tika" / "testOneNoteEmbeddedImage.one";
    if (!fs::exists(section_)) GTEST_SKIP() << "no sample section";
    original_ = get(section_);
  }
  void TearDown() override {
    if (!original_.empty()) {
      EXPECT_EQ(get(section_), original_);
    }
    ExportStepsTest::TearDown();
  }

  Outcome pagefold(const std::string& args) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" + binary_.string() + "' --file '" + section_.string() +
                            "' " + args + " >stdout.txt 2>stderr.txt";
    const int status = std::system(cmd.c_str());
    Outcome run{
        WIFEXITED(status) ? WEXITSTATUS(status) : -1, get(dir_ / "stdout.txt"), get(dir_ / "stderr.txt"), "", {}};
    fs::remove(dir_ / "stdout.txt");
    fs::remove(dir_ / "stderr.txt");
    return run;
  }
  static bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

  fs::path binary_, section_;
  std::string original_;
};

TEST_F(PagefoldCommandTest, ExportsIntoAnEmptyFolderAndThenBesideTheFirstExport) {
  const std::string args = "--report out/r.json --export-dir out/html --text out/notes.txt";
  Outcome run = pagefold(args);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(has(run.out, "Wrote HTML notebook to: out/html\n"));
  EXPECT_TRUE(has(run.out, "\nWrote recovery report: out/r.json\nWrote plain-text notes to: out/notes.txt\n"));
  EXPECT_TRUE(run.out.ends_with(kDone));
  EXPECT_TRUE(fs::exists(dir_ / "out/html/index.html"));
  const std::string first_report = get(dir_ / "out/r.json");

  run = pagefold(args);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.err,
            "note: an index.html was already in that folder, so yours is untouched and the recovered one "
            "was written as out/html/index (2).html\n");
  EXPECT_TRUE(has(run.out, "\nWrote recovery report: out/r (2).json\nWrote plain-text notes to: out/notes (2).txt\n"));
  EXPECT_EQ(get(dir_ / "out/r.json"), first_report);
  if (fs::exists(dir_ / "out/html/attachments/attachment-001.png")) {
    EXPECT_TRUE(has(run.out, "  note: 'attachment-001.png' was already in that folder"));
    EXPECT_TRUE(has(get(dir_ / "out/r (2).json"), "\"file_name\": \"attachment-001 (2).png\""));
  }
}

TEST_F(PagefoldCommandTest, EndsWithTheExitCodeOfWhatHappened) {
  Outcome run = pagefold("--export-dir file/html --text notes.txt");
  EXPECT_EQ(run.code, 4);
  EXPECT_TRUE(has(run.out, "Could not write HTML export: "));
  EXPECT_TRUE(has(run.out, "Wrote plain-text notes to: notes.txt\n"));
  EXPECT_TRUE(run.err.starts_with("The export could not be written (")) << run.err;

  run = pagefold("--text file/notes.txt");
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(has(run.out, "Could not write text: "));
  EXPECT_EQ(run.err, kExit1);

  run = pagefold("--preview-only --export-dir staging/exports --report staging/recovery-report.json");
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_FALSE(has(run.out, "Wrote HTML notebook"));
  EXPECT_TRUE(has(run.out, "Wrote recovery report: staging/recovery-report.json\n"));
  EXPECT_FALSE(fs::exists(dir_ / "staging/exports/index.html"));
}

}  // namespace
}  // namespace pagefold
