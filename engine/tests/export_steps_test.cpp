/*
 * Tests the last stage of a recovery run, which writes the HTML export with its attachments, the
 * JSON report and the plain-text notes, both by calling finish_run in-process and by starting the
 * built command as a child process. In-process tests capture the two streams given to finish_run,
 * and anything sent to std::cerr, then check the printed lines, the exit code, the " (2)" names
 * chosen when a target already exists, and the list of emitted outputs. Each test works in a fresh
 * temporary folder that holds a plain file named "file", so any path through it fails with
 * not-a-directory. The failure tests compare the stderr sentence about what a failed export left
 * with a count taken from the disk.
 */
#include "outputs/export_steps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outputs/report_json.hpp"
#include "outputs/writer.hpp"
#include "pagefold/pictures/image.hpp"
#include "samples.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;

// Stdout of every run expected to end well closes with this line, including a run whose only
// output, the report, failed.
constexpr std::string_view kDone = "\nYour notes were read locally and never left this machine. Done.\n";
// Expected on stderr with exit code 1, where the only output asked for, the text file, could not
// be written.
constexpr std::string_view kExit1 =
    "The export finished but wrote no files, so there is nothing in that folder yet \u2014 I would rather tell you "
    "that than show you a tick. Your original is exactly as it was. Please send us this file and we will find out "
    "why.\n";

// The exit-4 sentence for when nothing of the export is left on disk; `why` is the message printed
// after "Could not write HTML export: ".
std::string exit4(std::string_view why) {
  return "The export could not be written (" + std::string(why) +
         "), so there is nothing in that folder yet. Your original is exactly as it was.\n";
}
// The exit-4 sentence for when some files were left; `where` gives counts and folders, such as "1
// file(s) of it are in <folder>".
std::string exit4_part_way(std::string_view why, std::string_view where) {
  return "The export could not be written (" + std::string(why) + "), so it stopped part-way: " + std::string(where) +
         ", and the rest were not written. Your original is exactly as it was.\n";
}

// Reads a whole file as bytes; a missing file gives an empty string, because nothing can be read
// from the unopened buffer.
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
  // Row by row, three samples per pixel: the x value, the y value and 0.
  Image image;
  image.width = image.height = 300;
  for (std::uint32_t y = 0; y < 300; ++y)
    for (std::uint32_t x = 0; x < 300; ++x)
      image.samples8.insert(image.samples8.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0});
  return encode_png(image).value();
}

// stderr_note holds what the in-process run sent to std::cerr, kept apart from `err`; it stays
// empty for command runs.
struct Outcome {
  int code = 0;
  std::string out, err, stderr_note;
  RunOutputs outputs;
};

class ExportStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable, and
    // afterwards it holds the created path.
    std::string tmpl = (fs::temp_directory_path() / "pagefold-steps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "file") << "a file, not a folder";
  }
  // Uses the error_code overload so that teardown never throws.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The attachment sizes, 4 and 3, match by position the byte counts given in sample_attachments.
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

  // Points std::cerr's buffer at `note` only for the call and puts the old buffer back, so a note
  // sent to std::cerr ends up in stderr_note, and later output reaches the real stderr again.
  Outcome finish(const Config& config, RecoveryReport& report, std::vector<RecoveredAttachment> attachments) {
    std::ostringstream out, err, note;
    auto* old = std::cerr.rdbuf(note.rdbuf());
    RunOutputs outputs;
    const int code = finish_run(config, report, attachments, out, err, outputs);
    std::cerr.rdbuf(old);
    return {code, out.str(), err.str(), note.str(), std::move(outputs)};
  }
  // Config takes paths as strings, so each test builds them under its own folder.
  std::string p(const fs::path& rel) const { return (dir_ / rel).string(); }

  fs::path dir_;
};

// Runs twice with the same Config: the first run writes under fresh names, and the second finds
// every name taken and writes beside each with " (2)" before the extension, leaving the first
// run's files unchanged.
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
  // Expected order: HTML export, attachments, a blank line, report, text, then kDone.
  EXPECT_EQ(run.out, "Wrote HTML notebook to: " + p("out") + "\n" + "Extracted 2 embedded file(s) to: " +
                         p("out/attachments") + "\n" + "\nWrote recovery report: " + p("r/report.json") + "\n" +
                         "Wrote plain-text notes to: " + p("notes/notes.txt") + "\n" + std::string(kDone));
  EXPECT_EQ(first.attachments[0].written_as, WrittenAs::Original);
  EXPECT_EQ(first.attachments[0].written_bytes, 4u);
  // The report on disk equals to_json of the report after the run, so it is written after the
  // export has filled in written_as and written_bytes.
  EXPECT_EQ(get(dir_ / "r/report.json"), to_json(first));
  EXPECT_EQ(get(dir_ / "notes/notes.txt"),
            "Recovered OneNote notes\n=======================\n\n"
            "# Plans\n\nfirst\n\nsecond\n\n---\n\n");
  EXPECT_EQ(snapshot_emitted_outputs().size(), 5u);  // two originals, a page, the index, the notes

  RecoveryReport second = sample_report();
  run = finish(config, second, sample_attachments());
  EXPECT_EQ(run.code, 0);
  // The note about index.html goes to std::cerr, while the notes about attachments go to `out`.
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
  // Still 5 after the second run, so the list holds only the latest run's files and does not grow
  // by 5 each run.
  EXPECT_EQ(snapshot_emitted_outputs().size(), 5u);  // only this run's files

  // What the second run put in place, as it was named on disk.
  EXPECT_EQ(run.outputs.notebook, p("out/index (2).html"));
  EXPECT_EQ(run.outputs.report, p("r/report (2).json"));
  EXPECT_EQ(run.outputs.text, p("notes/notes (2).txt"));
  // Five export files: the two attachments, the page, the index and the notes, matching the list.
  EXPECT_EQ(run.outputs.export_files, 5u);
  for (const std::string& file : snapshot_emitted_outputs()) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::is_regular_file(file));
  }
  // The notes file is the last one recorded.
  EXPECT_EQ(snapshot_emitted_outputs().back(), p("notes/notes (2).txt"));
}

TEST_F(ExportStepsTest, OutcomesOfFailedAndPartialRuns) {
  struct Case {
    const char* name;
    Config config;
    std::string out, err;
    int code;
  };
  // The library's wording for ENOTDIR, which the expected lines embed after "Could not write ...:
  // ".
  const std::string not_dir = std::make_error_code(std::errc::not_a_directory).message();
  Config report_only, text_only, no_folder, nothing, text_ok;
  report_only.report_path = p("file/r.json");
  text_only.text_path = p("file/notes.txt");
  no_folder.export_dir = p("file/out");
  no_folder.report_path = p("r.json");
  no_folder.text_path = p("notes.txt");
  text_ok.text_path = p("notes.txt");
  // A failed report alone still exits 0 with kDone, and a failed text-only run exits 1. When the
  // export folder fails, the run exits 4 and its sentence counts only the notes file in the
  // folder: the report written beside it is not part of what the sentence names.
  const std::vector<Case> cases = {
      {"a report alone is no export", report_only, "\nCould not write report: " + not_dir + "\n" + std::string(kDone),
       "", 0},
      {"only the text file, failing", text_only, "Could not write text: " + not_dir + "\n", std::string(kExit1), 1},
      {"uncreatable export folder", no_folder,
       "Could not write HTML export: " + not_dir + "\n\nWrote recovery report: " + p("r.json") +
           "\nWrote plain-text notes to: " + p("notes (2).txt") + "\n",
       exit4_part_way(not_dir, "1 file(s) of it are in " + dir_.string()), 4},
      {"no output asked for", nothing, std::string(kDone), "", 0},
      {"only the text file", text_ok, "Wrote plain-text notes to: " + p("notes (2).txt") + "\n" + std::string(kDone),
       "", 0},
  };
  // Created before any run, so every case meets the same taken name.
  std::ofstream(dir_ / "notes.txt") << "mine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryReport report = sample_report();
    const Outcome run = finish(c.config, report, sample_attachments());
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.code, c.code);
    // When the export fails or is not asked for, no attachment is marked as written.
    EXPECT_EQ(report.attachments[0].written_as, WrittenAs::NotWritten);
    fs::remove(dir_ / "notes (2).txt");
    fs::remove(dir_ / "r.json");
  }
  // The user's own notes.txt is never overwritten by any case.
  EXPECT_EQ(get(dir_ / "notes.txt"), "mine");
}

// In a preview, no index.html is written and no notebook line is printed. The PNG is swapped for a
// 300 x 300 picture so that it gets a "-preview" thumbnail, while the PDF is not written at all.
TEST_F(ExportStepsTest, APreviewPrintsNoNotebookLineAndNoNoteForPlannedPreviewNames) {
  Config config;
  config.preview_only = true;
  config.export_dir = p("exports");
  config.report_path = p("report.json");
  RecoveryReport report = sample_report();
  std::vector<RecoveredAttachment> attachments = sample_attachments();
  attachments[0].bytes = gradient_png();
  // Keeps the reported size equal to the new byte count, as sample_report's sizes match
  // sample_attachments.
  report.attachments[0].size = attachments[0].bytes.size();

  Outcome run = finish(config, report, attachments);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Extracted 1 embedded file(s) to: " + p("exports/attachments") +
                         "\n\nWrote recovery report: " + p("report.json") + "\n" + std::string(kDone));
  EXPECT_EQ(report.attachments[0].file_name, "attachment-001-preview.png");
  EXPECT_EQ(report.attachments[0].written_as, WrittenAs::PreviewThumbnail);
  EXPECT_GT(report.attachments[0].written_bytes, 0u);
  EXPECT_EQ(report.attachments[1].written_as, WrittenAs::NotWritten);
  // A preview adds nothing to the list of emitted outputs.
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
  EXPECT_FALSE(fs::exists(dir_ / "exports/index.html"));

  // A taken preview name is a real alternative and gets its note.
  report = sample_report();
  // The thumbnail from the first run now holds the planned name, so this run gets a note and "
  // (2)".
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
  // Skips unless PAGEFOLD_BIN_DIR names a folder holding the binary and the sample section exists.
  // It keeps the sample's bytes so that TearDown can check the run left them unchanged.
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
    // original_ is empty when SetUp skipped before reading the sample, and then there is nothing
    // to compare.
    if (!original_.empty()) {
      EXPECT_EQ(get(section_), original_);
    }
    ExportStepsTest::TearDown();
  }

  // Runs through the shell from dir_, so relative arguments resolve there and are printed back as
  // given. Both streams go to files that are read and then removed; the code is -1 when the child
  // did not exit normally.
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

// Relative paths, so the output lines show them exactly as they were passed.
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
  // Only when the sample yields this attachment: the second run then notes the rename, and its
  // report records the new name.
  if (fs::exists(dir_ / "out/html/attachments/attachment-001.png")) {
    EXPECT_TRUE(has(run.out, "  note: 'attachment-001.png' was already in that folder"));
    EXPECT_TRUE(has(get(dir_ / "out/r (2).json"), "\"file_name\": \"attachment-001 (2).png\""));
  }
}

// Exit 4 when the HTML export fails even though the notes were written, 1 when the only output
// asked for fails, and 0 for a preview.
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

// ---- A failed export says what it left, checked against the disk ----

// Makes `dir` refuse new entries, whoever we are: its mode for a user, the immutable flag
// for root, whom modes do not stop. False where neither holds.
bool refuse_new_entries(const fs::path& dir, bool refuse) {
  // Mode 0555 removes write permission for a normal user. Root ignores modes, so the immutable
  // flag is read and set through the FS_IOC ioctls instead; a file system that refuses them gives
  // false.
  if (::geteuid() != 0) {
    fs::permissions(dir, refuse ? fs::perms(0555) : fs::perms(0755));
  } else {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = refuse ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  // Checks that the refusal took effect: if an O_EXCL create still succeeds, the probe is removed
  // and false tells the caller to skip.
  if (!refuse) return true;
  const fs::path probe = dir / "probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  ::close(fd);
  fs::remove(probe);
  return false;
}

// Every regular file below `root` (none when it is missing).
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  // The error_code overloads make a missing root give an empty set instead of throwing; the walk
  // stops at the first error.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.insert(it->path().string());
  }
  return files;
}

// Starts the command with fork and exec instead of the shell, so that a file-size limit, a wrapper
// command and a hook in the parent can be applied. refused_ remembers a folder made read-only, so
// that it can be restored before remove_all.
class ExportFailureTest : public ExportStepsTest {
 protected:
  void SetUp() override {
    ExportStepsTest::SetUp();
    const char* bin = std::getenv("PAGEFOLD_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "run through ctest to find the pagefold command";
    binary_ = fs::path(bin) / "engine" / "pagefold";
  }
  void TearDown() override {
    if (!refused_.empty()) refuse_new_entries(refused_, false);
    ExportStepsTest::TearDown();
  }

  // Three attachments, then six pages, the fourth of 200,000 double quotes: 1.2 MB as a
  // page file, 0.4 MB in the section.
  static fixture::ByteVec section() {
    // Each TextSpec is given as text, then title. The quotes come to 6 bytes each in the page file
    // and 2 in the section, by the sizes in the comment.
    std::vector<fixture::TextSpec> pages;
    for (int i = 1; i <= 6; ++i)
      pages.push_back({i == 4 ? std::string(200'000, '"') : "Text " + std::to_string(i), "Page " + std::to_string(i)});
    return fixture::packaging_with(
        pages, {fixture::signature_blob("PNG"), fixture::signature_blob("PDF"), fixture::signature_blob("WAV")});
  }

  // The real command in `dir_`, with at most `file_limit` bytes a file when given, started
  // through `wrapper_` when there is one.
  Outcome pagefold(const std::vector<std::string>& args, std::optional<rlim_t> file_limit = std::nullopt) {
    const std::string section_path = (dir_ / "section.one").string();
    // Written once per test folder and reused, so every case of a test runs on the same section.
    if (!fs::exists(section_path)) fixture::write_file(section_path, fixture::view(section()));
    // The wrapper's words come first, so the command becomes an argument of the wrapper.
    std::vector<std::string> text = wrapper_;
    text.insert(text.end(), {binary_.string(), "--file", section_path});
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `text`, which must stay alive and unchanged until execvp.
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      // In the child: 126 when it cannot enter the folder, 127 when exec fails, so neither can be
      // mistaken for the command's exit code 4.
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (file_limit) {
        ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered; a write past it then fails with EFBIG in the command.
        limit.rlim_cur = *file_limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    // Runs in the parent while the child runs, so it can change the disk in the middle of the run.
    if (on_start_) on_start_();
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome run{
        WIFEXITED(status) ? WEXITSTATUS(status) : -1, get(dir_ / "stdout.txt"), get(dir_ / "stderr.txt"), "", {}};
    fs::remove(dir_ / "stdout.txt");
    fs::remove(dir_ / "stderr.txt");
    return run;
  }

  // The sentence for what is on the disk now: the files of `out` that were not there before
  // the run (or `listed` of them, counted where the run could see them), and the notes file.
  std::string sentence_for_the_disk(const Outcome& run, const std::set<std::string>& before,
                                    const std::optional<std::string>& notes,
                                    std::optional<std::size_t> listed = std::nullopt) const {
    const std::string line = "Could not write HTML export: ";
    const auto at = run.out.find(line);
    // Takes the reason from the run's own stdout, from after the prefix up to the newline; the
    // test expects that line to be there.
    const std::string why = run.out.substr(at + line.size(), run.out.find('\n', at) - at - line.size());
    // With `listed`, the count comes from inside the run's mount namespace. Without it, every file
    // under out that was absent before the run counts.
    std::size_t in_out = listed.value_or(0);
    if (!listed) {
      for (const std::string& f : files_below(dir_ / "out")) in_out += before.count(f) == 0 ? 1 : 0;
    }
    // The notes count only if the file exists now at that path under dir_.
    const bool notes_written = notes && fs::exists(dir_ / *notes);
    std::string where;
    // For example, 4 new files in out with notes at "notes.txt" give "4 file(s) of it are in out
    // and 1 in the current folder"; no files in out with notes at "notes/notes.txt" give "1
    // file(s) of it are in notes".
    if (in_out != 0) where = std::to_string(in_out) + " file(s) of it are in out";
    if (notes_written) {
      const std::string folder = fs::path(*notes).has_parent_path() ? fs::path(*notes).parent_path().string()
                                                                    : std::string("the current folder");
      where += where.empty() ? "1 file(s) of it are in " + folder : " and 1 in " + folder;
    }
    // Nothing left on disk takes the shorter sentence.
    if (where.empty()) return exit4(why);
    return "The export could not be written (" + why + "), so it stopped part-way: " + where +
           ", and the rest were not written. Your original is exactly as it was.\n";
  }

  fs::path binary_, refused_;
  std::function<void()> on_start_;
  std::vector<std::string> wrapper_;
};

// Each case clears the outputs, prepares the disk, runs, and gives write access back at once so
// cleanup can delete the folder. It then checks exit 4 and that the sentence matches the disk.
// Summing every number the sentence names must reach at_least, which shows the failure came at the
// step meant.
TEST_F(ExportFailureTest, TheSentenceCountsTheFilesTheRunLeft) {
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // false: this machine cannot make the failure
    std::vector<std::string> args;
    std::optional<std::string> notes;  // where the notes go when they are written
    std::optional<rlim_t> file_limit;
    std::size_t at_least;  // files the sentence must name, so the failure came where meant
  };
  const auto nothing = [] { return true; };
  const std::vector<Case> cases = {
      {"export folder cannot be made", nothing, {"--export-dir", "file/out"}, {}, {}, 0},
      {"export folder cannot be made, notes in a folder",
       nothing,
       {"--export-dir", "file/out", "--text", "notes/notes.txt"},
       "notes/notes.txt",
       {},
       1},
      {"export folder read-only after its attachments, notes beside it",
       [&] {
         // The attachments folder exists beforehand and stays writable, while out itself refuses
         // page files. at_least 4 is the three attachments and the notes; the report is not
         // counted.
         fs::create_directories(dir_ / "out/attachments");
         refused_ = dir_ / "out";
         return refuse_new_entries(refused_, true);
       },
       {"--export-dir", "out", "--text", "notes.txt", "--report", "report.json"},
       "notes.txt",
       {},
       4},
      {"every name for page 2 taken, notes inside the export",
       [&] {
         fs::create_directories(dir_ / "out");
         std::ofstream(dir_ / "out/2_page_2.html") << "mine";
         // The page-2 name and its " (2)" through " (999)" forms are all taken. The notes lie
         // inside out and are counted there with the attachments and page 1, which gives 5.
         for (int n = 2; n <= 999; ++n) std::ofstream(dir_ / "out" / ("2_page_2 (" + std::to_string(n) + ").html"));
         return true;
       },
       {"--export-dir", "out", "--text", "out/notes.txt"},
       {},
       {},
       5},
      {"a page file past the file-size limit",
       nothing,
       {"--export-dir", "out", "--text", "notes.txt"},
       "notes.txt",
       rlim_t{800'000},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "notes");
    fs::remove(dir_ / "notes.txt");
    fs::remove(dir_ / "report.json");
    // A machine that cannot make the failure prints a skip line and moves on; the test still
    // passes.
    if (!c.prepare()) {
      std::cout << "[ skipped  ] " << c.name << ": no folder can be made read-only here\n";
      continue;
    }
    // Taken after prepare, so files the case made in out are not counted as the run's.
    const std::set<std::string> before = files_below(dir_ / "out");
    const Outcome run = pagefold(c.args, c.file_limit);
    // Given back before the expectations and cleared, so a failing check cannot leave the folder
    // locked for the next case.
    if (!refused_.empty()) refuse_new_entries(refused_, false);
    refused_.clear();
    EXPECT_EQ(run.code, 4) << run.out << run.err;
    EXPECT_EQ(run.err, sentence_for_the_disk(run, before, c.notes));
    std::size_t named = 0;
    // Matches both "N file(s) of it are in " and " and N in ", and the numbers are summed.
    const std::regex count(R"((\d+) (file\(s\) of it are )?in )");
    for (std::sregex_iterator it(run.err.begin(), run.err.end(), count), end; it != end; ++it)
      named += std::stoul((*it)[1]);
    EXPECT_GE(named, c.at_least) << run.err;
  }
}

// The export folder is a file system of 256 KiB of its own, in a mount namespace of the run's
// own (a user namespace too when not root), which the run fills at the large fourth page.
// What the run left there is counted before the namespace goes.
TEST_F(ExportFailureTest, AFullFileSystemPartWay) {
  // The first two arguments are the export folder and the listing file. If the 256k tmpfs cannot
  // be mounted, the script exits 77. Otherwise it runs the command, counts the files while the
  // mount still exists, and ends with the command's own code.
  const std::string script =
      "out=$1 listing=$2; shift 2; mkdir -p \"$out\" && mount -t tmpfs -o size=256k tmpfs \"$out\" || exit 77; "
      "\"$@\"; rc=$?; find \"$out\" -type f | wc -l > \"$listing\"; exit $rc";
  // -m gives a new mount namespace. A user who is not root also needs -r, mapping them to root in
  // a new user namespace so that mount is allowed. The "sh" after the script becomes $0.
  wrapper_ = {"unshare",
              ::geteuid() == 0 ? "-m" : "-rm",
              "--",
              "sh",
              "-c",
              script,
              "sh",
              (dir_ / "out").string(),
              (dir_ / "listing").string()};
  const Outcome run = pagefold({"--export-dir", "out", "--text", "notes.txt"});
  // 77, or no listing at all, means the mount could not be made here.
  if (run.code == 77 || !fs::exists(dir_ / "listing")) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(run.code, 4) << run.out << run.err;
  const std::size_t listed = std::stoul(get(dir_ / "listing"));
  // The attachments and first three pages fit in 256 KiB; the fourth page fills the file system.
  EXPECT_GE(listed, 6u) << "the three attachments and three pages fit";
  // The counted number is passed in, because once the namespace is gone out on dir_'s side holds
  // none of those files.
  EXPECT_EQ(run.err, sentence_for_the_disk(run, {}, "notes.txt", listed));
  EXPECT_NE(run.out.find(std::make_error_code(std::errc::no_space_on_device).message()), std::string::npos) << run.out;
}

// The export folder is moved away while pages are being written: the files the run wrote are
// no longer where the sentence would have named them, and it says so.
TEST_F(ExportFailureTest, AFolderMovedAwayPartWayIsNotNamedAsHoldingFiles) {
  // 3000 small pages keep the run writing long enough for the folder to be moved during it.
  std::vector<fixture::TextSpec> pages;
  for (int i = 1; i <= 3000; ++i) pages.push_back({"Text of page " + std::to_string(i), "Page " + std::to_string(i)});
  fixture::write_file(dir_ / "section.one", fixture::view(fixture::packaging_with(pages)));
  // Polls every 200 µs for the first page, for at most 20 seconds, then renames out while the run
  // goes on.
  on_start_ = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir_ / "out/1_page_1.html") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    fs::rename(dir_ / "out", dir_ / "moved");
  };
  const Outcome run = pagefold({"--export-dir", "out", "--text", "notes.txt"});
  // A run that ended before the rename would have exited 0, and the rest of the test would mean
  // nothing.
  ASSERT_EQ(run.code, 4) << "the run ended before the folder was moved: " << run.out;
  EXPECT_EQ(run.err, sentence_for_the_disk(run, {}, "notes.txt"));
  // Only the notes are named: the moved files are no longer in out, so nothing is counted there.
  EXPECT_TRUE(run.err.find("1 file(s) of it are in the current folder") != std::string::npos) << run.err;
  EXPECT_FALSE(files_below(dir_ / "moved").empty());
}

}  // namespace
}  // namespace pagefold
