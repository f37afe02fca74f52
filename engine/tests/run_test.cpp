/*
 * Tests the whole pagefold run from end to end. Each test builds a synthetic revision store or
 * packaging file with the fixture helpers and writes it under a private root. It then runs it
 * through run_with_config, run_with_config_writing or run_capturing, and checks the exit code, the
 * console text and the report, notes and export files written. The exit codes seen are 0 when the
 * file was read, even when it was cut short or damaged, 2 when no file was found, and 3 when the
 * file was rejected. RunTest points TMPDIR at its own folder for each test and, after the test,
 * checks that no pagefold_open_ working folder was left behind. The last tests start the built
 * command from PAGEFOLD_BIN_DIR and skip when that variable is not set.
 */
#include "pagefold/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "closed_pipe.hpp"
#include "pagefold/options.hpp"
#include "pagefold/text/unicode.hpp"
#include "pinned_bulk_threads.hpp"
#include "readers/sections.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

// Every console run starts with this banner, including runs that end because the file is missing.
constexpr std::string_view kBanner =
    "OneNote .one Notebook Quarve\n"
    "============================\n"
    "\n";
// Every successful run ends with this closing line, so the expected outputs always append it last.
constexpr std::string_view kDone = "\nYour notes were read locally and never left this machine. Done.\n";
// Status line for the revision-store layout read as a .one file; the .onetoc2 form of the same
// line is spelled out in NoPagesNoObjectsPasswordProtected.
constexpr std::string_view kStoreStatus =
    "Status     : Parsed a Microsoft ONESTORE revision store (.one section file) read-only from the "
    "[MS-ONESTORE]/[MS-ONE] open specs; local-only, no upload.\n";
// Status line for the OneDrive packaging layout, as produced by fx::packaging_with.
constexpr std::string_view kPackagingStatus =
    "Status     : Parsed a OneDrive-format OneNote package (.one section file) read-only from the "
    "[MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; local-only, no upload.\n";

// Builds the expected stdout of an exit-code-3 run after the banner. The reader's or copier's
// message goes inside the parentheses: for example, the detail "copy source failed: Is a
// directory" makes the block end with "(Technical detail: copy source failed: Is a directory)" and
// a line feed.
std::string failure_block(std::string_view detail) {
  return std::string(
             "Sorry \u2014 I couldn't open this one, and don't worry, I haven't\n"
             "touched your original. Your .one file is exactly as it was.\n"
             "\n"
             "This can happen if the file is only part of a notebook, is from a\n"
             "newer OneNote that stores notes differently, or isn't a OneNote\n"
             "section file at all.\n"
             "\n"
             "(Technical detail: ") +
         std::string(detail) + ")\n";
}

// One object of a synthetic revision store: text with an optional title, or (no text)
// an object that carries no text at all.
struct StoreObject {
  // When set, the object is built as a text object and counts as page text; when empty, it is a
  // property set with one u32 property, which the run counts as an object but not as a page.
  std::optional<std::string> text;
  // Used only when text is set; an object with text but no title joins the page before it, as the
  // "joins Multi" object shows in PagesWithAndWithoutPreviews.
  std::optional<std::string> title;
  // Chooses the read-only declaration kind instead of the ordinary one; the object's text is still
  // recovered, as page 4 of PagesWithAndWithoutPreviews shows.
  bool read_only = false;
};

// `extra` declarations follow the objects' own, as they are.
fx::ByteVec revision_store(const std::vector<StoreObject>& objects, bool password = false,
                           std::vector<fx::ByteVec> extra = {}) {
  // Builds the smallest nesting the reader walks down: a root list pointing to an object-space
  // manifest list, then to a revision manifest list, then to one object group whose declarations
  // point at the appended object bodies. With password set, an encryption-key node sits in the
  // revision between the filler and the group reference.
  fx::RevisionStore store;
  std::vector<fx::ByteVec> declarations;
  for (const StoreObject& o : objects) {
    // Picks the object body: a text object with an optional title, or a property set with no text.
    const fx::ByteVec body =
        o.text ? fx::text_object(*o.text, o.title ? std::optional<std::string_view>(*o.title) : std::nullopt)
               : fx::object_prop_set(fx::PropertySet().u32(0x10, 7));
    // The body is stored first so that its Ref, meaning where it lies in the file, is known when
    // the declaration that points at it is built.
    const fx::Ref ref = store.append(fx::view(body));
    declarations.push_back(fx::object_declaration(
        o.read_only ? fx::node::kReadOnlyObjectDeclaration2RefCount : fx::node::kObjectDeclaration2RefCount, ref));
  }
  // Extra declarations go after the objects' own and before the terminator, so they are read as
  // part of the same group.
  for (fx::ByteVec& declaration : extra) declarations.push_back(std::move(declaration));
  // The terminator closes the declaration list; anything pushed after it would fall outside the
  // group.
  declarations.push_back(fx::chunk_terminator());
  // Every declaration goes into one list, so all objects belong to a single object group.
  const fx::Ref group = store.add_list({declarations});
  // The filler node leads the revision, so the optional key node and the group reference follow it
  // in that order.
  std::vector<fx::ByteVec> revision{fx::filler_node()};
  if (password) revision.push_back(fx::encryption_key_node());
  revision.push_back(fx::list_reference(fx::node::kObjectGroupListReference, group));
  const fx::Ref revisions = store.add_list({revision});
  const fx::Ref space = store.add_list({{fx::list_reference(fx::node::kRevisionManifestListReference, revisions)}});
  // The outermost list becomes the root; finish then returns the finished file bytes.
  store.set_root(store.add_list({{fx::list_reference(fx::node::kObjectSpaceManifestListReference, space)}}));
  return store.finish();
}

// Exit code and both streams from the run into caller-supplied streams; run_all_ways has already
// checked that the other two ways agree with it.
struct Outcome {
  int code = 0;
  std::string out, err;
};

// Runs the same config three ways: on the console (captured at the process's streams),
// into caller-supplied streams and with run_capturing, and checks that they agree.
Outcome run_all_ways(const Config& config) {
  // Both process streams are captured before the console run, so everything run_with_config prints
  // lands in strings and not on the test's terminal.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int console_code = run_with_config(config);
  const std::string console_out = testing::internal::GetCapturedStdout();
  const std::string console_err = testing::internal::GetCapturedStderr();

  std::ostringstream out, err;
  // The same config is run a second time into string streams; its code and text must match the
  // console run byte for byte.
  const int code = run_with_config_writing(config, out, err);
  EXPECT_EQ(code, console_code);
  EXPECT_EQ(out.str(), console_out);
  EXPECT_EQ(err.str(), console_err);

  // run_capturing is the third way; its text is compared with to_valid_utf8 of the console text,
  // so the two must agree once the console bytes are made valid UTF-8.
  const CapturedRun captured = run_capturing(config);
  EXPECT_EQ(captured.exit_code, console_code);
  EXPECT_EQ(captured.out, to_valid_utf8(console_out));
  EXPECT_EQ(captured.err, to_valid_utf8(console_err));
  // Returns the stream-run result; a disagreement between the three ways is already recorded as a
  // test failure by this point.
  return {code, out.str(), err.str()};
}

// Gives each test a fresh root folder and a private TMPDIR. Every run's working folder lands in
// that TMPDIR, so TearDown can tell when one outlived its run.
class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    // The caller's TMPDIR is kept so TearDown can put it back, or unset it if it was never set.
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
    // The root is taken from the real temp directory, before TMPDIR is changed. The process id and
    // test name in its name keep parallel test processes and separate tests out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("pagefold-run-test-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier process with the same id and test name may have left behind.
    fs::remove_all(root_);
    tmp_ = root_ / "tmp";
    // TMPDIR is pointed at tmp_ only after tmp_ exists, so the working folders the run creates
    // land where working_folders_gone looks.
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    // Checked before the root is removed, since removing it would also hide a leftover folder.
    EXPECT_TRUE(working_folders_gone()) << "a working folder outlived its run";
    // Restores the environment so later tests and processes see the caller's TMPDIR.
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }

  // Looks only at the top level of tmp_. Any entry starting with pagefold_open_ counts as a
  // working folder that outlived its run.
  bool working_folders_gone() const {
    for (const auto& e : fs::directory_iterator(tmp_)) {
      if (e.path().filename().string().starts_with("pagefold_open_")) return false;
    }
    return true;
  }
  // Writes the bytes under root_ and returns the path as a string, ready for Config::file_path.
  std::string write(const std::string& name, const fx::ByteVec& bytes) const {
    const fs::path p = root_ / name;
    fx::write_file(p, fx::view(bytes));
    return p.string();
  }
  // Sets only the input path; report, export and text outputs stay at their defaults unless a test
  // sets them.
  Config config_for(const std::string& path) const {
    Config c;
    c.file_path = path;
    return c;
  }

  std::optional<std::string> saved_tmpdir_;
  fs::path root_, tmp_;
};

// A missing input must stop the run before any output or working folder is made, even when all
// three outputs are requested.
TEST_F(RunTest, MissingInputEndsWithTwoAndTouchesNothing) {
  Config config = config_for((root_ / "nope.one").string());
  config.report_path = (root_ / "r.json").string();
  config.export_dir = (root_ / "export").string();
  config.text_path = (root_ / "notes.txt").string();
  const Outcome o = run_all_ways(config);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, std::string(kBanner) + "I couldn't find a file at: " + config.file_path +
                       "\n"
                       "Point me at your OneNote section with --file <path-to-your-.one-file>,\n"
                       "and don't worry \u2014 I only ever read it, I never change it.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(fs::exists(root_ / "r.json"));
  EXPECT_FALSE(fs::exists(root_ / "export"));
  EXPECT_FALSE(fs::exists(root_ / "notes.txt"));
  // An empty tmp_ shows that the not-found check comes before the working folder is created.
  EXPECT_TRUE(fs::is_empty(tmp_));  // no working folder was even made
}

TEST_F(RunTest, PathsThatNameNoFileEndWithTwo) {
  // Two paths that name no file: an empty one, and one with an embedded NUL. The part before the
  // NUL, root_/a, really exists, so a run that cut the path at the NUL would find a file; both
  // must still end with 2.
  for (const std::string& path : {std::string(), (root_ / "a").string() + std::string(1, '\0') + "b"}) {
    // Written again in each pass, so the prefix file exists for both paths.
    std::ofstream(root_ / "a") << "exists";
    const Outcome o = run_all_ways(config_for(path));
    EXPECT_EQ(o.code, 2);
    EXPECT_TRUE(o.out.starts_with(std::string(kBanner) + "I couldn't find a file at: "));
  }
}

TEST_F(RunTest, RejectedFilesGiveTheFailureBlockAndThree) {
  const fs::path folder = root_ / "folder.one";
  fs::create_directory(folder);
  // 2048 zero bytes pass the size check, so the rejection comes from the format GUID instead.
  fx::ByteVec wrong_guid(2048, std::byte{0});
  struct Case {
    std::string path;
    std::string detail;
  };
  const Case cases[] = {
      {write("small.one", fx::bytes_of("not a notebook")), std::string(sentences::kStoreTooSmall)},
      {write("zeros.one", wrong_guid), std::string(sentences::kStoreFormatGuid)},
      {folder.string(), "copy source failed: Is a directory"},
      // It reports no size and yields without end: the copy stops at the size and says so.
      {"/proc/self/pagemap",
       "copy source failed: the file changed while it was read (it was 0 bytes long when it was opened)"},
  };
  // Each rejection must give exit code 3, the failure block on stdout, nothing on stderr and no
  // report.
  for (const Case& c : cases) {
    Config config = config_for(c.path);
    config.report_path = (root_ / "r.json").string();
    const Outcome o = run_all_ways(config);
    EXPECT_EQ(o.code, 3) << c.path;
    EXPECT_EQ(o.out, std::string(kBanner) + failure_block(c.detail));
    EXPECT_EQ(o.err, "");
    // A rejected file leaves no report, even though report_path is set.
    EXPECT_FALSE(fs::exists(root_ / "r.json"));
  }
}

// A file the run cannot open fails at the copy into the working folder, with the system's
// permission message as the detail.
TEST_F(RunTest, UnreadableInputFailsAtTheCopy) {
  const std::string path = write("locked.one", revision_store({{"text", "Title"}}));
  ::chmod(path.c_str(), 0);
  // Root reads every file, so a root test run drops to an ordinary user for this one.
  const bool as_root = ::geteuid() == 0;
  // As an unprivileged uid, the run still needs to create its working folder, so tmp_ is made
  // world-writable with the sticky bit first.
  if (as_root) {
    ::chmod(tmp_.c_str(), 01777);
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const Outcome o = run_all_ways(config_for(path));
  // The effective uid goes back to 0 before the checks, so TearDown can remove the root's files.
  if (as_root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.out, std::string(kBanner) + failure_block("copy source failed: Permission denied"));
}

// Five objects with no text give exit code 0 and the "no recoverable page text" message, with the
// object count quoted.
TEST_F(RunTest, NoPagesButObjectsSeen) {
  const std::string path = write("objects.one", revision_store({{}, {}, {}, {}, {}}));
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, std::string(kBanner) + "Source     : " + path +
                       "\n"
                       "File kind  : .one section file\n" +
                       std::string(kStoreStatus) +
                       "\n"
                       "Good news \u2014 I read your section file safely and left it exactly as it was.\n"
                       "I could open the OneNote structure but didn't find recoverable page text in\n"
                       "this particular file. It may be a table-of-contents file, an images/ink-only\n"
                       "section, or store its text in a shape this pass doesn't yet read (I did see 5 object(s)).\n" +
                       std::string(kDone));
  EXPECT_EQ(o.err, "");
}

// With no objects, a .onetoc2 name and an encryption-key node, the file kind follows the
// extension. The message ends with "or a stub" instead of the object count, and adds the password
// note.
TEST_F(RunTest, NoPagesNoObjectsPasswordProtected) {
  const std::string path = write("locked.onetoc2", revision_store({}, true));
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, std::string(kBanner) + "Source     : " + path +
                       "\n"
                       "File kind  : .onetoc2 table of contents\n"
                       "Status     : Parsed a Microsoft ONESTORE revision store (.onetoc2 table of contents) "
                       "read-only from the [MS-ONESTORE]/[MS-ONE] open specs; local-only, no upload.\n"
                       "\n"
                       "Good news \u2014 I read your section file safely and left it exactly as it was.\n"
                       "I could open the OneNote structure but didn't find recoverable page text in\n"
                       "this particular file. It may be a table-of-contents file, an images/ink-only\n"
                       "section, or a stub. If your notes live in another .one, point me at that one.\n"
                       "\n"
                       "Note: this section has password-protected content, which I report but never\n"
                       "decrypt or crack.\n" +
                       std::string(kDone));
}

// A revision store whose header declares `extra` bytes more than it holds.
fx::ByteVec cut_short(fx::ByteVec file, std::uint64_t extra) {
  // Raises only the length in the header, leaving the bytes as they are; the file then holds fewer
  // bytes than it claims.
  fx::set_expected_length(file, file.size() + extra);
  return file;
}

// Builds the Damage sentence for a cut file. For example, a 900-byte file whose header claims 1900
// gives "it holds 900 bytes but needs at least 1900".
std::string cut_sentence(std::uint64_t size, std::uint64_t needed) {
  return "This file is cut short: it holds " + std::to_string(size) + " bytes but needs at least " +
         std::to_string(needed) +
         ", so notes stored past its end, or reached only through the part past its end, could "
         "not be read.";
}

// Closing paragraph for a cut file in which no page text was found; it replaces the
// table-of-contents and ink-only guesses.
constexpr std::string_view kCutWithoutText =
    "\n"
    "I read your section file safely and left it exactly as it was. The file is cut\n"
    "short, though, so anything stored past the point where it ends could not be\n"
    "read. If you have a complete copy, point me at that one.\n";

// Reads a whole file as bytes. A file that was never written gives an empty string, which
// ACutShortFileClaimsOnlyWhatItShowed treats as "no such output".
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A cut file with one page still lists that page. The Damage line sits between the status and the
// page count, and the same sentence closes the report's list and the HTML index's list.
TEST_F(RunTest, ACutShortFileSaysSoAndStillGivesWhatItHolds) {
  const fx::ByteVec bytes = cut_short(revision_store({{"Body", "Title"}}), 1000);
  const std::string path = write("cut.one", bytes);
  Config config = config_for(path);
  config.report_path = (root_ / "r.json").string();
  config.export_dir = (root_ / "export").string();
  const CapturedRun o = run_capturing(config);
  EXPECT_EQ(o.exit_code, 0);
  const std::string sentence = cut_sentence(bytes.size(), bytes.size() + 1000);
  EXPECT_NE(o.out.find(std::string(kStoreStatus) + "Damage     : " + sentence + "\nPages      : 1\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("    1. Title\n       Body\u2026\n"), std::string::npos);
  EXPECT_NE(read_text(root_ / "r.json").find("    \"" + sentence + "\"\n  ]\n}\n"), std::string::npos);
  EXPECT_NE(read_text(root_ / "export" / "index.html").find("<li>" + sentence + "</li>\n</ul>\n"), std::string::npos);

  // The same store with its header matching its size gives no Damage line at all.
  const std::string whole = write("whole.one", revision_store({{"Body", "Title"}}));
  EXPECT_EQ(run_capturing(config_for(whole)).out.find("Damage"), std::string::npos);
}

// With no page text, a cut file is not guessed to be a table of contents or ink only, nor
// said to have lost page text: nothing tells what lay past the cut.
TEST_F(RunTest, ACutShortFileWithoutTextSaysOnlyThatItIsCutShort) {
  // Two objects with no text, a password node and a header 77 bytes too long.
  const fx::ByteVec bytes = cut_short(revision_store({{}, {}}, true), 77);
  const std::string path = write("cut.one", bytes);
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  std::string sentence = cut_sentence(bytes.size(), bytes.size() + 77);
  // Without pages, the expected sentence speaks of "anything" rather than "notes" stored past the
  // end.
  sentence.replace(sentence.find("notes"), 5, "anything");
  EXPECT_EQ(o.out, std::string(kBanner) + "Source     : " + path +
                       "\n"
                       "File kind  : .one section file\n" +
                       std::string(kStoreStatus) + "Damage     : " + sentence + "\n" + std::string(kCutWithoutText) +
                       "\n"
                       "Note: this section has password-protected content, which I report but never\n"
                       "decrypt or crack.\n" +
                       std::string(kDone));
  EXPECT_EQ(o.err, "");
}

// A file as long as its header says, with one reference far past its end, is damaged, not
// cut short: there is no complete copy to ask for, only another one.
TEST_F(RunTest, AWholeFileWithABadReferenceSaysItIsDamaged) {
  // An offset of 2^40, far past any file built here; with its 64-byte length, the sentence names
  // byte 2^40 + 64.
  constexpr std::uint64_t kFar = std::uint64_t{1} << 40;
  fx::ByteVec bytes =
      revision_store({}, false, {fx::object_declaration(fx::node::kObjectDeclaration2RefCount, fx::Ref{kFar, 64})});
  // The header is set to the real size, so the file is whole, and the bad reference makes it
  // damaged rather than cut short.
  fx::set_expected_length(bytes, bytes.size());
  const std::string path = write("damaged.one", bytes);
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  const std::string sentence = "This file is damaged: it is whole at " + std::to_string(bytes.size()) +
                               " bytes, but a reference points past the end of the file, to byte " +
                               std::to_string(kFar + 64) +
                               ", so anything reached only through that reference could not be read.";
  EXPECT_EQ(o.out, std::string(kBanner) + "Source     : " + path +
                       "\n"
                       "File kind  : .one section file\n" +
                       std::string(kStoreStatus) + "Damage     : " + sentence +
                       "\n"
                       "\n"
                       "I read your section file safely and left it exactly as it was. The file is\n"
                       "damaged, though: a reference points past the end of the file, so anything\n"
                       "reached only through that reference could not be read. If you have another\n"
                       "copy, point me at that one.\n" +
                       std::string(kDone));
  EXPECT_EQ(o.err, "");
}

// Over both layouts, what the file holds and what kind of file it is: a cut file speaks of
// notes past the cut only where it showed some, and in every output the same way.
TEST_F(RunTest, ACutShortFileClaimsOnlyWhatItShowed) {
  // What a cut file can hold, from nothing through blank objects and pictures only to real pages.
  enum class Holds { Nothing, BlankObjects, PicturesOnly, Pages };
  const std::pair<Holds, const char*> holdings[] = {{Holds::Nothing, "nothing"},
                                                    {Holds::BlankObjects, "blank objects"},
                                                    {Holds::PicturesOnly, "pictures only"},
                                                    {Holds::Pages, "pages"}};
  int n = 0;
  // Store cases run 3 holdings, 2 headers and 2 extensions, which is 12; packaging cases run all 4
  // holdings, which is 16 more, for 28 cut files in all.
  for (const bool packaging : {false, true}) {
    for (const auto& [holds, holds_name] : holdings) {
      if (holds == Holds::PicturesOnly && !packaging) continue;  // that layout's files are not extracted
      for (const bool toc_guid : {false, true}) {
        for (const std::string ext : {".one", ".onetoc2"}) {
          std::vector<fx::TextSpec> texts;
          // Text made only of whitespace gives objects but no pages.
          if (holds == Holds::BlankObjects) texts = {{" ", std::nullopt}, {"\t", std::nullopt}};
          if (holds == Holds::Pages) texts = {{"Body", std::string("Title")}};
          fx::ByteVec bytes;
          if (packaging) {
            std::vector<fx::ByteVec> blobs;
            if (holds == Holds::PicturesOnly) blobs = {fx::tiny_png(), fx::signature_blob("JPEG", 300)};
            bytes = fx::packaging_with(texts, blobs, toc_guid);
            // Dropping the last byte leaves the packaging cut short; the store layout is cut
            // through its header instead.
            bytes.pop_back();  // the last object is never closed
          } else {
            bytes = cut_short(fx::revision_store_with_texts(texts, toc_guid), 500);
          }
          // Names the case in failure messages, for example "store, pages, toc header, .one".
          const std::string shown = std::string(packaging ? "packaging" : "store") + ", " + holds_name +
                                    (toc_guid ? ", toc header, " : ", section header, ") + ext;
          // Each case gets its own numbered folder, so no case reads another case's report or
          // exports.
          const fs::path dir = root_ / std::to_string(n++);
          fs::create_directories(dir);
          const std::string path = write(std::to_string(n - 1) + "/cut" + ext, bytes);
          Config config = config_for(path);
          config.report_path = (dir / "r.json").string();
          config.export_dir = (dir / "export").string();
          config.text_path = (dir / "notes.txt").string();
          const CapturedRun o = run_capturing(config);
          const std::string report = read_text(dir / "r.json");
          const std::map<std::string, std::string> outputs{{"console", o.out},
                                                           {"report", report},
                                                           {"html", read_text(dir / "export" / "index.html")},
                                                           {"text", read_text(dir / "notes.txt")}};
          // Every case must be reported as cut short; otherwise the checks below have nothing to
          // test.
          ASSERT_NE(o.out.find("Damage     : This file is cut short"), std::string::npos) << shown << o.out;
          // Whether pages were found is read from the report's page_count, not from how the case
          // was built, and then checked against the case.
          const bool pages = report.find("\"page_count\": 0,") == std::string::npos;
          EXPECT_EQ(pages, holds == Holds::Pages) << shown;
          // The "no page text" closing paragraph appears exactly when no pages were found.
          EXPECT_EQ(o.out.find(kCutWithoutText) != std::string::npos, !pages) << shown << o.out;
          // With pages, the sentence speaks of notes past the end; without pages, only of anything
          // past the end.
          const std::string kept = pages ? "so notes stored past its end" : "so anything stored past its end";
          for (const auto& [name, text] : outputs) {
            // An output that was not written reads as empty and is skipped.
            if (text.empty()) continue;
            EXPECT_EQ(text.find(pages ? "so anything stored" : "so notes stored"), std::string::npos) << shown << name;
            // A cut file never claims, in any output, that page text was or was not found.
            EXPECT_EQ(text.find("page text"), std::string::npos) << shown << name;
            // The kept phrase is required in every output except the plain-text notes; the notes
            // are only checked for the two phrases that must not appear.
            if (name != "text") {
              EXPECT_NE(text.find(kept), std::string::npos) << shown << name;
            }
          }
        }
      }
    }
  }
}

// Whatever a title, a text or a path holds, the console never passes on a character that
// a terminal acts on; the report and the exports keep every character.
TEST_F(RunTest, TheConsoleShowsHostileControlsAsReplacementCharacters) {
  // The title mixes the C1 control U+009B, the right-to-left override and pop-directional
  // characters, and DEL among ordinary letters.
  const std::string title =
      "Evil\u009B"
      "2J \u202Eright\u202C del\x7F";
  // Page text with isolate controls, the first and last C1 controls and a right-to-left mark.
  const std::string text = "body \u2066isolated\u2069 \u0080\u009F \u200F fine";
  // The file's own name holds a right-to-left override, so the Source line is checked as well.
  const std::string path = write("note\u202Egnp.one", revision_store({{text, title}}));
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  const std::string r = "\uFFFD";
  // On the console, the override in the path comes back as one U+FFFD in its place.
  EXPECT_NE(o.out.find("Source     : " + (root_ / ("note" + r + "gnp.one")).string() + "\n"), std::string::npos);
  EXPECT_NE(o.out.find("    1. Evil" + r + "2J " + r + "right" + r + " del" + r + "\n"), std::string::npos) << o.out;
  // Each hostile character in the preview becomes exactly one U+FFFD.
  EXPECT_NE(o.out.find("       body " + r + "isolated" + r + " " + r + r + " " + r + " fine\u2026\n"),
            std::string::npos);
  // None of the hostile characters may appear anywhere in the console output.
  for (const std::string_view c :
       {"\u009B", "\u202E", "\u202C", "\x7F", "\u2066", "\u2069", "\u0080", "\u009F", "\u200F"})
    EXPECT_EQ(o.out.find(c), std::string::npos) << testing::PrintToString(std::string(c));
  Config config = config_for(path);
  config.report_path = (root_ / "r.json").string();
  config.text_path = (root_ / "notes.txt").string();
  // A second run writes the report and notes, which must keep the title and text character for
  // character.
  ASSERT_EQ(run_capturing(config).exit_code, 0);
  const std::string report = read_text(root_ / "r.json");
  EXPECT_NE(report.find(title), std::string::npos);
  EXPECT_NE(report.find(text), std::string::npos);
  EXPECT_NE(read_text(root_ / "notes.txt").find(text), std::string::npos);
}

// Every character of the class a terminal acts on beyond C0 (DEL, C1, the bidirectional
// controls, the line and paragraph separators), each between letters, in a title and in
// page text: shown as U+FFFD on the console, kept in the report and the notes.
TEST_F(RunTest, EveryCharacterATerminalActsOnReachesOnlyTheFiles) {
  std::string raw, shown;
  // Scans every code point from U+0020 up, so C0 controls are left out, and gathers each one
  // is_console_unsafe reports, each after an x.
  for (char32_t c = 0x20; c < 0x110000; ++c) {
    if (!is_console_unsafe(c)) continue;
    raw += 'x';
    append_utf8(raw, c);
    shown += "x\uFFFD";
  }
  // At least 47 unsafe characters, each with its x, makes at least 94 scalars.
  ASSERT_GE(count_scalars(raw), 2u * (1 + 32 + 12 + 2));  // DEL, C1, bidi controls, separators
  const std::string path = write("class.one", revision_store({{"T " + raw, raw}}));
  Config config = config_for(path);
  config.report_path = (root_ / "r.json").string();
  config.text_path = (root_ / "notes.txt").string();
  const CapturedRun o = run_capturing(config);
  EXPECT_EQ(o.exit_code, 0);
  // The preview is "T " plus the first 58 scalars of the shown form, 60 in all, followed by the
  // ellipsis.
  EXPECT_NE(o.out.find("    1. " + shown + "\n       T " + std::string(take_scalars(shown, 58)) + "\u2026\n"),
            std::string::npos)
      << o.out;
  // Walks the console output one scalar at a time; a line feed is the only unsafe character
  // allowed.
  for (std::size_t pos = 0; pos < o.out.size();) {
    const char32_t c = next_scalar(o.out, pos);
    EXPECT_TRUE(c == '\n' || !is_console_unsafe(c)) << std::hex << std::uint32_t{c};
  }
  // Parsing as JSON makes the check independent of how the report escapes each character.
  const auto report = nlohmann::json::parse(read_text(root_ / "r.json"));
  EXPECT_EQ(report["pages"][0]["title"], raw);
  EXPECT_EQ(report["pages"][0]["text"], "T " + raw);
  // The notes keep the title after "# " and the raw page text below a blank line.
  EXPECT_NE(read_text(root_ / "notes.txt").find("# " + raw + "\n\nT " + raw + "\n"), std::string::npos);
}

// True when the only control characters in a console text are the line feeds that end
// its lines.
bool only_line_feeds(std::string_view text) {
  // Checks byte by byte. Bytes of multibyte UTF-8 are all 0x80 or above, so only C0 controls other
  // than the line feed fail.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n') return false;
  }
  return true;
}

// A file's name may carry a title change and a screen clear, a bell, a carriage return or
// backspaces that overwrite what was shown, or a line feed that forges a line of its own.
// On the Source line and on the not-found line alike these are shown, never acted on, and
// each line stays one line.
TEST_F(RunTest, ControlCharactersInAPathAreShownNotActedOn) {
  // Each case is a raw file name and the form expected on the console, with one U+FFFD for each
  // control byte.
  const std::string r = "\uFFFD";
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"x\x1B]0;PWNED\x1B\\\x1B[2J.one", "x" + r + "]0;PWNED" + r + "\\" + r + "[2J.one"},
      {"bell\a\a.one", "bell" + r + r + ".one"},
      {"fake.one\rreal.one", "fake.one" + r + "real.one"},
      {"abc\b\b\bxyz.one", "abc" + r + r + r + "xyz.one"},
      {"two\nlines.one", "two" + r + "lines.one"},
      {"tab\t\x01\x1F.one", "tab" + r + r + r + ".one"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, revision_store({{"text", "Title"}}));
    // The expected console path is the root joined with the shown name.
    const std::string shown = (root_ / c.shown).string();
    const Outcome found = run_all_ways(config_for(path));
    EXPECT_EQ(found.code, 0);
    EXPECT_TRUE(found.out.starts_with(std::string(kBanner) + "Source     : " + shown +
                                      "\n"
                                      "File kind  : .one section file\n" +
                                      std::string(kStoreStatus)))
        << found.out;
    // No control other than the line feeds that end lines reaches the console, so each line stays
    // one line.
    EXPECT_TRUE(only_line_feeds(found.out)) << testing::PrintToString(found.out);

    // The file is deleted and the same path run again, so the not-found line is checked with the
    // same escaping.
    fs::remove(path);
    const Outcome missing = run_all_ways(config_for(path));
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.out, std::string(kBanner) + "I couldn't find a file at: " + shown +
                               "\n"
                               "Point me at your OneNote section with --file <path-to-your-.one-file>,\n"
                               "and don't worry \u2014 I only ever read it, I never change it.\n");
  }
}

// Tabs and form feeds survive into titles and page text; on the console they are shown
// like any other control, as is a hostile name of an output, while the report and the
// notes keep every character.
TEST_F(RunTest, ControlCharactersInTitlesTextAndOutputNamesReachOnlyTheFiles) {
  const std::string title =
      "Tab\there\x0C"
      "end";
  const std::string text = "cell\tcell\x0Cpage";
  const std::string path = write("controls.one", revision_store({{text, title}}));
  Config config = config_for(path);
  config.report_path = (root_ / "r.json").string();
  config.text_path = (root_ / "notes\x1B[2J\n.txt").string();
  const CapturedRun o = run_capturing(config);
  EXPECT_EQ(o.exit_code, 0);
  const std::string r = "\uFFFD";
  EXPECT_NE(o.out.find("    1. Tab" + r + "here" + r + "end\n       cell" + r + "cell" + r + "page\u2026\n"),
            std::string::npos)
      << o.out;
  // The "Wrote plain-text notes to" line shows the output name with each control replaced.
  EXPECT_NE(o.out.find("Wrote plain-text notes to: " + (root_ / ("notes" + r + "[2J" + r + ".txt")).string() + "\n"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(only_line_feeds(o.out)) << testing::PrintToString(o.out);
  // In the report, JSON escaping turns the tab into \t and the form feed into \f.
  EXPECT_NE(read_text(root_ / "r.json").find("\"title\": \"Tab\\there\\fend\""), std::string::npos);
  const std::string notes = read_text(*config.text_path);
  EXPECT_NE(notes.find(title), std::string::npos);
  EXPECT_NE(notes.find(text), std::string::npos);
}

// Covers the preview rules: a text that only repeats the title and a blank text give no preview
// line, a long text is cut at 60 characters, blank lines inside a text collapse, and an object
// with no title joins the page before it.
TEST_F(RunTest, PagesWithAndWithoutPreviews) {
  const std::string seventy(70, 'x');
  const std::string path = write("pages.one", revision_store({{"Body of the first page", "First page"},
                                                              {"  Same title ", "Same title"},
                                                              {seventy + "\nsecond line", "Long"},
                                                              {"line one\n\n\nline two", "Multi", true},
                                                              {"joins Multi", std::nullopt},
                                                              {" ", "Only a title"}},
                                                             true));
  // Six objects make five pages, because the untitled object joins "Multi".
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  // 22 + 10 + 82 + 30 + 12 characters of page text.
  EXPECT_EQ(o.out, std::string(kBanner) + "Source     : " + path +
                       "\n"
                       "File kind  : .one section file\n" +
                       std::string(kStoreStatus) +
                       "Pages      : 5\n"
                       "Objects    : 6\n"
                       "Recovered  : 156 characters of text\n"
                       "\n"
                       "Note: this section has password-protected content. I report it honestly but\n"
                       "never decrypt or crack it \u2014 its readable pages are still recovered above.\n"
                       "\n"
                       "Recovered pages:\n"
                       "    1. First page\n"
                       "       Body of the first page\u2026\n"
                       "    2. Same title\n"
                       "    3. Long\n"
                       "       " +
                       std::string(60, 'x') +
                       "\u2026\n"
                       "    4. Multi\n"
                       "       line one  line two joins Multi\u2026\n"
                       "    5. Only a title\n" +
                       std::string(kDone));
  EXPECT_EQ(o.err, "");
}

// Only the first 20 pages are listed; with 25, a line counts the 5 that were not listed.
TEST_F(RunTest, ListsTwentyPagesAndCountsTheRest) {
  for (const int pages : {20, 25}) {
    std::vector<StoreObject> objects;
    std::string lines;
    for (int i = 1; i <= pages; ++i) {
      objects.push_back({"Text " + std::to_string(i), "Page " + std::to_string(i)});
      // Numbers below 10 get one more leading space, so the dots line up.
      if (i <= 20) {
        lines += (i < 10 ? "    " : "   ") + std::to_string(i) + ". Page " + std::to_string(i) + "\n";
        lines += "       Text " + std::to_string(i) + "\u2026\n";
      }
    }
    if (pages == 25) lines += "  \u2026 and 5 more (see the report/export).\n";
    const std::string path = write("many.one", revision_store(objects));
    const Outcome o = run_all_ways(config_for(path));
    EXPECT_EQ(o.code, 0);
    // Page text is "Text 1" to "Text 9" (6 characters each, 54 in all) and "Text 10" to "Text 20"
    // (7 each, 77 in all), which is 131; five more 7-character texts make 166.
    const std::string chars = pages == 20 ? "131" : "166";
    EXPECT_EQ(o.out, std::string(kBanner) + "Source     : " + path +
                         "\n"
                         "File kind  : .one section file\n" +
                         std::string(kStoreStatus) + "Pages      : " + std::to_string(pages) +
                         "\nObjects    : " + std::to_string(pages) + "\nRecovered  : " + chars +
                         " characters of text\n"
                         "\n"
                         "Recovered pages:\n" +
                         lines + std::string(kDone));
  }
}

TEST_F(RunTest, PackagingWithAttachmentsAndCatalogue) {
  // One page captioned "A caption" (9 characters) and three blobs: a PNG, a ZIP/Office signature,
  // and 100 bytes of 0x01 that match no known type.
  const std::string path = write("pictures.one", fx::packaging_with({{"A caption", std::string("Pictures")}},
                                                                    {fx::tiny_png(), fx::signature_blob("ZIP/Office"),
                                                                     fx::bytes_of(std::string(100, '\x01'))}));
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  // The two recognised blobs are counted as recovered, one image and one other; the unrecognised
  // one is listed but not extracted.
  EXPECT_EQ(o.out, std::string(kBanner) + "Source     : " + path +
                       "\n"
                       "File kind  : .one section file\n" +
                       std::string(kPackagingStatus) +
                       "Pages      : 1\n"
                       "Objects    : 1\n"
                       "Recovered  : 9 characters of text\n"
                       "Attachments: 2 embedded file(s) recovered (1 image(s), 1 other) \u2014 saved with the HTML "
                       "export\n"
                       "           : 1 embedded object(s) present but not a recognised file type (listed honestly, "
                       "not extracted)\n"
                       "\n"
                       "Recovered pages:\n"
                       "    1. Pictures\n"
                       "       A caption\u2026\n" +
                       std::string(kDone));
}

// The run benchmark's large section, built small: the console texts, the report, the notes
// and the whole export tree are the same, byte for byte, whether the bulk passes (copying
// the recovered files out, hashing them) run on one thread or on several.
TEST_F(RunTest, ThreadsChangeNoOutput) {
  // A 6 MiB section with 30 pages.
  const std::string path = write("big.one", fx::big_section(std::size_t{6} << 20, 30, false));
  const fs::path out_dir = root_ / "out";
  struct Result {
    CapturedRun run;
    std::map<std::string, fx::ByteVec> files;
  };
  // Each run starts from an empty output folder and collects every regular file's bytes, keyed by
  // its path relative to that folder.
  const auto run_on = [&](unsigned threads) {
    fs::remove_all(out_dir);
    Config config = config_for(path);
    config.export_dir = (out_dir / "notebook").string();
    config.report_path = (out_dir / "report.json").string();
    config.text_path = (out_dir / "notes.txt").string();
    Result result;
    {
      // The pin lives only in this block, so the requested thread count covers just this run.
      const fx::PinnedBulkThreads pin(threads);
      result.run = run_capturing(config);
    }
    for (const auto& entry : fs::recursive_directory_iterator(out_dir)) {
      if (entry.is_regular_file())
        result.files[fs::relative(entry.path(), out_dir).string()] = fx::read_file(entry.path());
    }
    return result;
  };
  // One thread against four; every console text, exit code and file must match.
  const Result one = run_on(1), four = run_on(4);
  ASSERT_EQ(one.run.exit_code, 0) << one.run.err;
  EXPECT_NE(one.run.out.find("Attachments: 11 embedded file(s) recovered"), std::string::npos) << one.run.out;
  EXPECT_EQ(four.run.exit_code, one.run.exit_code);
  EXPECT_EQ(four.run.out, one.run.out);
  EXPECT_EQ(four.run.err, one.run.err);
  // 30 pages, the index, 11 attachments, the report and the notes make 44 files.
  ASSERT_EQ(one.files.size(), 30u + 1 + 11 + 2);  // pages, index, attachments, report, notes
  // Walking only one run's files is enough, because the size check above fixes the count and every
  // name must be found in the other run.
  for (const auto& [name, content] : one.files) {
    const auto other = four.files.find(name);
    ASSERT_NE(other, four.files.end()) << name;
    EXPECT_TRUE(other->second == content) << name << " differs";
  }
}

// A raw byte of an ill-formed path is, to a terminal that is not reading UTF-8, a control
// character like any other; so the console shows the same U+FFFD that a captured run does.
TEST_F(RunTest, InvalidUtf8InAPathComesBackAsReplacementCharacters) {
  // 0xFF and 0x9B are each invalid as UTF-8 on their own, so each becomes one U+FFFD on the
  // console.
  const std::string path = write("bad-\xff\x9b-name.one", revision_store({{"t", "T"}}));
  const Outcome o = run_all_ways(config_for(path));
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("Source     : " + (root_ / "bad-\uFFFD\uFFFD-name.one").string() + "\n"), std::string::npos);
  EXPECT_NE(run_capturing(config_for(path)).out.find("bad-\uFFFD\uFFFD-name.one"), std::string::npos);

  // 0xC3 starts a two-byte sequence that "(" cannot continue, so it alone becomes U+FFFD and the
  // "(" is kept.
  const Outcome missing = run_all_ways(config_for((root_ / "gone-\xc3(.one").string()));
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(run_capturing(config_for((root_ / "gone-\xc3(.one").string())).out.find("gone-\uFFFD(.one"),
            std::string::npos);
}

// After a run, the input keeps its modification time to the nanosecond and its exact bytes.
TEST_F(RunTest, TheInputStaysUntouched) {
  const fx::ByteVec bytes = revision_store({{"text", "Title"}});
  const std::string path = write("keep.one", bytes);
  ::chmod(path.c_str(), 0444);  // a read-only input is all the run needs
  // stat is taken before and after the run, so a write to the file, which would change its
  // modification time, is caught.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  EXPECT_EQ(run_capturing(config_for(path)).exit_code, 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(fx::read_file(path), bytes);
}

// Streams already in a failed state must not change the exit code, either for a readable file or
// for a missing one.
TEST_F(RunTest, RefusingSinksDoNotChangeTheRun) {
  const std::string path = write("ok.one", revision_store({{"text", "Title"}}));
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  err.setstate(std::ios::badbit);
  EXPECT_EQ(run_with_config_writing(config_for(path), out, err), 0);
  EXPECT_EQ(run_with_config_writing(config_for((root_ / "missing").string()), out, err), 2);
}

// The command prints the usage text for a help flag and, since nothing reads the flag,
// goes on with the run: here on the default Section.one, which is not there.
TEST_F(RunTest, CommandPrintsUsageThenRunsTheDefaultFile) {
  // The command lives under PAGEFOLD_BIN_DIR; without that variable the test skips.
  const char* bin_dir = std::getenv("PAGEFOLD_BIN_DIR");
  if (bin_dir == nullptr) GTEST_SKIP() << "run through ctest to find the pagefold command";
  // The shell changes into root_, so the default Section.one is looked for there and is not found.
  // Merging stderr into stdout and echoing $? captures all output and the exit code as one text.
  const std::string command =
      "cd '" + root_.string() + "' && '" + std::string(bin_dir) + "/engine/pagefold' --help 2>&1; echo \"exit=$?\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  ::pclose(pipe);
  // The usage text comes first, then the ordinary not-found run and exit code 2.
  EXPECT_EQ(output, std::string(kUsageText) + std::string(kBanner) +
                        "I couldn't find a file at: Section.one\n"
                        "Point me at your OneNote section with --file <path-to-your-.one-file>,\n"
                        "and don't worry \u2014 I only ever read it, I never change it.\n"
                        "exit=2\n");
}

// A reader that has gone away (`pagefold … | head -1`) must not end the run: the console
// writes fail quietly, every export is still written and the exit code is the run's own.
TEST_F(RunTest, ACommandWritingIntoAClosedPipeStillExportsEverything) {
  // Skips outside ctest, as in the test above.
  const char* bin_dir = std::getenv("PAGEFOLD_BIN_DIR");
  if (bin_dir == nullptr) GTEST_SKIP() << "run through ctest to find the pagefold command";
  const std::string path = write("long.one", fx::section_with_a_long_summary());
  // The output names are relative, and the checks below expect them under root_, the directory
  // passed with the arguments.
  const int status = fx::run_into_closed_pipe({std::string(bin_dir) + "/engine/pagefold", "--file", path, "--report",
                                               "r.json", "--export-dir", "html", "--text", "notes.txt"},
                                              root_);
  // A status that is not a normal exit means a signal ended the run; its number is printed.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // All three outputs exist even though every console write after the reader closed failed.
  EXPECT_TRUE(fs::exists(root_ / "r.json"));
  EXPECT_TRUE(fs::exists(root_ / "html" / "index.html"));
  EXPECT_TRUE(fs::exists(root_ / "notes.txt"));
}

}  // namespace
}  // namespace pagefold
