/*
 * Tests the HTML export: escaping, page slugs, the index and page files it writes, how attachment
 * and page names move to " (n)" alternatives when a name is taken, failures and preview mode, plus
 * a headless browser check that hostile text never runs as script. Each fixture test gets a fresh
 * temporary folder and clears the record of emitted outputs, so snapshot_emitted_outputs lists
 * only that test's writes. Expected files are compared whole against strings built from the fixed
 * parts below.
 */
#include "outputs/html_export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/writer.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;

// The fixed lines of the two kinds of file, spelled out here so the golden files below
// do not depend on the code's own constants.
const std::string kHead = "<!doctype html><meta charset=\"utf-8\">\n";
// Every expected index.html starts with this: shared head, title, inline style and heading.
const std::string kIndexTop =
    kHead +
    "<title>Recovered OneNote notebook</title>\n"
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;margin:2rem auto;"
    "line-height:1.5;padding:0 1rem}li{margin:.25rem 0}.note{color:#555;font-size:.9rem}</style>\n"
    "<h1>Recovered OneNote notes</h1>\n";
// In each page file this follows the page's own title element and comes before its h1.
const std::string kPageStyle =
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;margin:2rem auto;"
    "line-height:1.55;padding:0 1rem}h1{border-bottom:1px solid #ddd;padding-bottom:.4rem}"
    "p{white-space:pre-wrap}</style>\n";
// Opens the list of limitations that closes every index.
const std::string kLimitsTop = "<h2 class=\"note\">Notes on this recovery</h2>\n<ul class=\"note\">\n";

// Casts each char to a byte in turn, so high bytes such as "\x89" keep their value.
std::vector<std::byte> bytes_of(std::string_view s) {
  std::vector<std::byte> out;
  for (const char c : s) out.push_back(static_cast<std::byte>(c));
  return out;
}

class HtmlExportTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, which is why it gets the string's writable buffer. out_ is
  // only named, not created, so each export must create it.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pagefold-html-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    out_ = dir_ / "out";
    clear_emitted_outputs();
  }
  // The error_code overload keeps a failed removal from throwing during teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Reads the whole file in binary mode, so bytes such as "\x89" come back unchanged.
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lists only the folder's direct entries. A set makes comparisons independent of directory
  // order.
  static std::set<std::string> names(const fs::path& d) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
    return out;
  }

  // Runs a full export and returns what it wrote to std::cerr.
  std::string export_full(const RecoveryReport& report, const std::vector<RecoveredAttachment>& attachments,
                          HtmlExportResult* result = nullptr) {
    // std::cerr is pointed at the capture only while the export runs and is restored before any
    // EXPECT, so failure messages still reach the real stderr. The last argument true asks for
    // files to be written; preview mode passes false.
    std::ostringstream captured;
    auto* old = std::cerr.rdbuf(captured.rdbuf());
    auto exported = export_html(report, attachments, out_, true);
    std::cerr.rdbuf(old);
    EXPECT_TRUE(exported) << exported.error().message;
    if (exported && result) *result = *exported;
    return captured.str();
  }

  // dir_ is the temporary root that TearDown removes; out_ lies inside it, so tests can place
  // other entries next to the export folder.
  fs::path dir_, out_;
};

// One limitation holds double quotes and an em dash, to show that quotes are escaped while
// non-ASCII text passes through.
RecoveryReport base_report() {
  RecoveryReport r;
  r.limitations = {"Formatting is \"simplified\" \u2014 plain text.", "Nothing is decrypted."};
  return r;
}

// Expected closing block for base_report: quotes become &quot; and the em dash is kept as UTF-8.
const std::string kBaseLimits = kLimitsTop +
                                "<li>Formatting is &quot;simplified&quot; \u2014 plain text.</li>\n"
                                "<li>Nothing is decrypted.</li>\n"
                                "</ul>\n";

// "&amp;" gains a second escape, so escaping is not idempotent and text must be escaped exactly
// once. Non-ASCII and even an invalid 0xFF byte are left as they are.
TEST(HtmlEscape, EscapesTheFiveMarkupCharactersOnce) {
  EXPECT_EQ(html_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape("caf\u00E9 \u2014 ok \xFF"), "caf\u00E9 \u2014 ok \xFF");
  EXPECT_EQ(html_escape(""), "");
}

TEST(PageSlug, KeepsLowerCaseAsciiLettersAndDigitsJoinedBySingleUnderscores) {
  // A leading run of non-kept characters is dropped, as with the É of "Émile"; an inner run
  // becomes one underscore, as with the ï in "naïve". When nothing is left the slug is "untitled".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Meeting notes \u2014 3 May", "meeting_notes_3_may"},
      {"Budget 2024 (draft)", "budget_2024_draft"},
      {"A & B <x>", "a_b_x"},
      {"__a___b__", "a_b"},
      {"\u00C9mile na\u00EFve", "mile_na_ve"},
      {"bad\xFF\xFEutf", "bad_utf"},
      {"!!!", "untitled"},
      {"\u65E5\u672C\u8A9E", "untitled"},
      {"", "untitled"},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(page_slug(title), slug) << title;
}

// Nothing is written to stderr. index.html is not counted in files_written, and with no
// attachments no attachments folder is made.
TEST_F(HtmlExportTest, EmptyReportGivesAnIndexWithoutPagesOrAttachments) {
  RecoveryReport report = base_report();
  HtmlExportResult result;
  EXPECT_EQ(export_full(report, {}, &result), "");
  EXPECT_EQ(result.files_written, 0u);
  EXPECT_TRUE(result.written.empty());
  EXPECT_EQ(names(out_), std::set<std::string>{"index.html"});
  EXPECT_EQ(get(out_ / "index.html"),
            kIndexTop +
                "<p class=\"note\">0 pages \u00B7 0 objects \u00B7 0 characters recovered. Read locally, nothing "
                "uploaded.</p>\n"
                "<ul>\n"
                "</ul>\n" +
                kBaseLimits);
  // Outputs are recorded as full native paths.
  EXPECT_EQ(snapshot_emitted_outputs(), std::vector<std::string>{(out_ / "index.html").native()});
}

// Page files are named by page number plus slug, so "A & B <x>" gives 1_a_b_x.html and "—" gives
// 2_untitled.html. Counts are printed as given, and the password flag adds the note line to the
// index.
TEST_F(HtmlExportTest, PasswordReportWithHostileTitlesGivesEscapedIndexAndPageFiles) {
  RecoveryReport report = base_report();
  report.page_count = 2;
  report.objects_seen = 17;
  report.recovered_char_count = 1234567;
  report.has_password_protected_content = true;
  // The second text splits at "\n\n" into "a", "\nb", " \t" and "", which gives the two paragraphs
  // expected below.
  report.pages = {{1, "A & B <x>", "first\n\nsecond\nline <b>", false}, {2, "\u2014", "a\n\n\nb\n\n \t\n\n", true}};
  EXPECT_EQ(export_full(report, {}), "");
  EXPECT_EQ(names(out_), (std::set<std::string>{"index.html", "1_a_b_x.html", "2_untitled.html"}));
  EXPECT_EQ(get(out_ / "index.html"),
            kIndexTop +
                "<p class=\"note\">2 pages \u00B7 17 objects \u00B7 1234567 characters recovered. Read locally, "
                "nothing uploaded.</p>\n"
                "<p class=\"note\"><strong>Note:</strong> this section has password-protected content, reported but "
                "never decrypted.</p>\n"
                "<ul>\n"
                "<li><a href=\"1_a_b_x.html\">A &amp; B &lt;x&gt;</a></li>\n"
                "<li><a href=\"2_untitled.html\">\u2014</a></li>\n"
                "</ul>\n" +
                kBaseLimits);
  EXPECT_EQ(get(out_ / "1_a_b_x.html"), kHead + "<title>A &amp; B &lt;x&gt;</title>\n" + kPageStyle +
                                            "<h1>A &amp; B &lt;x&gt;</h1>\n"
                                            "<p>first</p>\n"
                                            "<p>second\nline &lt;b&gt;</p>\n");
  // Cut at non-overlapping pairs of line feeds; blank pieces are dropped, others kept untrimmed.
  EXPECT_EQ(get(out_ / "2_untitled.html"), kHead + "<title>\u2014</title>\n" + kPageStyle +
                                               "<h1>\u2014</h1>\n"
                                               "<p>a</p>\n"
                                               "<p>\nb</p>\n");
}

// The user's own attachment-001.png is left as it is; the recovered bytes go to "attachment-001
// (2).png". The img src uses that written name, while alt and caption keep the planned one. The
// entry with its flag true is shown as a figure, the other as a link, and the catalogued object
// gives the "1 further" note.
TEST_F(HtmlExportTest, AttachmentsLinkTheNamesActuallyWrittenAndCaptionThePlannedOnes) {
  RecoveryReport report = base_report();
  report.attachments = {{"attachment-001.png", "PNG", 4, "", true}, {"attachment-002.pdf", "PDF", 3, "", false}};
  report.catalogued_objects = {{1, 9, "present-not-extracted", "why"}};
  std::vector<RecoveredAttachment> attachments(2);
  attachments[0].bytes = bytes_of("\x89PNG");
  attachments[1].bytes = bytes_of("%PD");
  fs::create_directories(out_ / "attachments");
  // The temporary stream writes and closes at the end of this statement, before the export runs.
  std::ofstream(out_ / "attachments" / "attachment-001.png") << "theirs";

  HtmlExportResult result;
  EXPECT_EQ(export_full(report, attachments, &result), "");
  EXPECT_EQ(result.files_written, 2u);
  ASSERT_EQ(result.written.size(), 2u);
  EXPECT_EQ(result.written[0].written_name, "attachment-001 (2).png");
  EXPECT_EQ(result.written[0].written_len, 4u);
  EXPECT_EQ(result.written[0].outcome, WrittenAs::Original);
  EXPECT_EQ(result.written[1].written_name, "attachment-002.pdf");
  EXPECT_EQ(get(out_ / "attachments" / "attachment-001.png"), "theirs");
  EXPECT_EQ(get(out_ / "attachments" / "attachment-001 (2).png"), "\x89PNG");
  EXPECT_EQ(get(out_ / "attachments" / "attachment-002.pdf"), "%PD");
  EXPECT_EQ(get(out_ / "index.html"),
            kIndexTop +
                "<p class=\"note\">0 pages \u00B7 0 objects \u00B7 0 characters recovered. Read locally, nothing "
                "uploaded.</p>\n"
                "<ul>\n"
                "</ul>\n"
                "<h2>Recovered images &amp; attachments</h2>\n"
                "<p class=\"note\">These embedded files were extracted from your section and verified by file "
                "signature. Each is saved under <code>attachments/</code>.</p>\n"
                "<figure><img src=\"attachments/attachment-001 (2).png\" alt=\"attachment-001.png\" "
                "style=\"max-width:100%;height:auto;border:1px solid #eee\"><figcaption class=\"note\">"
                "attachment-001.png \u00B7 PNG \u00B7 4 bytes</figcaption></figure>\n"
                "<p><a href=\"attachments/attachment-002.pdf\">attachment-002.pdf</a> <span class=\"note\">(PDF, 3 "
                "bytes)</span></p>\n"
                "<p class=\"note\">1 further embedded object(s) were located but not a recognised file type \u2014 "
                "they are listed in the JSON report as present-but-not-extracted, never guessed.</p>\n" +
                kBaseLimits);
  // Attachments are emitted in report order and index.html comes last.
  EXPECT_EQ(snapshot_emitted_outputs(),
            (std::vector<std::string>{(out_ / "attachments" / "attachment-001 (2).png").native(),
                                      (out_ / "attachments" / "attachment-002.pdf").native(),
                                      (out_ / "index.html").native()}));
}

// Catalogued objects alone create no attachments folder, but the index still counts them, here 2.
TEST_F(HtmlExportTest, CatalogueOnlyReportHasNoAttachmentSectionOrFolder) {
  RecoveryReport report = base_report();
  report.catalogued_objects = {{1, 9, "present-not-extracted", "why"}, {2, 5, "present-not-extracted", "why"}};
  export_full(report, {});
  EXPECT_FALSE(fs::exists(out_ / "attachments"));
  EXPECT_EQ(get(out_ / "index.html"),
            kIndexTop +
                "<p class=\"note\">0 pages \u00B7 0 objects \u00B7 0 characters recovered. Read locally, nothing "
                "uploaded.</p>\n"
                "<ul>\n"
                "</ul>\n"
                "<p class=\"note\">2 further embedded object(s) were located but not a recognised file type \u2014 "
                "they are listed in the JSON report as present-but-not-extracted, never guessed.</p>\n" +
                kBaseLimits);
}

// A repeat export into the same folder overwrites nothing. The index, the page and the attachment
// each move to a " (2)" name, a note on stderr names the new index, and the new index links the
// alternatives.
TEST_F(HtmlExportTest, ASecondExportIntoTheSameFolderTakesAlternativesAndLinksThem) {
  RecoveryReport report = base_report();
  report.page_count = 1;
  report.pages = {{1, "Plans", "text", false}};
  report.attachments = {{"attachment-001.pdf", "PDF", 1, "", false}};
  std::vector<RecoveredAttachment> attachments(1);
  attachments[0].bytes = bytes_of("1");
  export_full(report, attachments);
  const std::string first_index = get(out_ / "index.html");
  const std::string first_page = get(out_ / "1_plans.html");

  // Cleared so the final count covers only the second export: page, attachment and index.
  clear_emitted_outputs();
  HtmlExportResult result;
  attachments[0].bytes = bytes_of("2");
  EXPECT_EQ(export_full(report, attachments, &result),
            "note: an index.html was already in that folder, so yours is untouched and the recovered one was "
            "written as " +
                (out_ / "index (2).html").string() + "\n");
  EXPECT_EQ(get(out_ / "index.html"), first_index);
  EXPECT_EQ(get(out_ / "1_plans.html"), first_page);
  EXPECT_EQ(get(out_ / "attachments" / "attachment-001.pdf"), "1");
  EXPECT_EQ(get(out_ / "attachments" / "attachment-001 (2).pdf"), "2");
  ASSERT_EQ(result.written.size(), 1u);
  EXPECT_EQ(result.written[0].written_name, "attachment-001 (2).pdf");
  const std::string second_index = get(out_ / "index (2).html");
  EXPECT_NE(second_index.find("<li><a href=\"1_plans (2).html\">Plans</a></li>\n"), std::string::npos);
  EXPECT_NE(second_index.find("<a href=\"attachments/attachment-001 (2).pdf\">attachment-001.pdf</a>"),
            std::string::npos);
  EXPECT_EQ(snapshot_emitted_outputs().size(), 3u);
}

// Taking "1_one.html" and "1_one (2).html" through "(999).html" leaves page 1 no name, and the
// export fails with file_exists. Attachments are written before pages, so both stay, while page 2
// and the index are never written.
TEST_F(HtmlExportTest, AFailingPageWriteStopsTheExportAndKeepsEarlierFiles) {
  RecoveryReport report = base_report();
  report.page_count = 2;
  report.pages = {{1, "One", "1", false}, {2, "Two", "2", false}};
  report.attachments = {{"attachment-001.pdf", "PDF", 1, "", false}, {"attachment-002.zip", "ZIP", 1, "", false}};
  std::vector<RecoveredAttachment> attachments(2);
  attachments[0].bytes = bytes_of("a");
  attachments[1].bytes = bytes_of("b");
  fs::create_directories(out_);
  // Every name page 1 could take is taken.
  std::set<std::string> present{"attachments"};
  for (unsigned n = 1; n <= 999; ++n) {
    const std::string name = n == 1 ? "1_one.html" : "1_one (" + std::to_string(n) + ").html";
    std::ofstream(out_ / name) << "x";
    present.insert(name);
  }

  // Called directly, not through export_full, because export_full expects success.
  auto exported = export_html(report, attachments, out_, true);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().code, std::errc::file_exists);
  // Apart from the attachments folder the export made, the listing is exactly the pre-made files.
  EXPECT_EQ(names(out_), present);
  EXPECT_EQ(names(out_ / "attachments"), (std::set<std::string>{"attachment-001.pdf", "attachment-002.zip"}));
  EXPECT_EQ(snapshot_emitted_outputs().size(), 2u);
}

// The parent "file" is a regular file, so creating the folder fails with not_a_directory and dir_
// gains nothing.
TEST_F(HtmlExportTest, AnUncreatableFolderFailsBeforeWritingAnything) {
  std::ofstream(dir_ / "file") << "x";
  auto exported = export_html(base_report(), {}, dir_ / "file" / "out", true);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().code, std::errc::not_a_directory);
  EXPECT_EQ(names(dir_), std::set<std::string>{"file"});
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
}

// In preview the attachments folder is still created but stays empty, no index is written, and
// each attachment is reported under its planned name as NotWritten.
TEST_F(HtmlExportTest, PreviewModeWritesNoNotebookAndNoOriginals) {
  RecoveryReport report = base_report();
  report.page_count = 1;
  report.pages = {{1, "Plans", "text", false}};
  report.attachments = {{"attachment-001.pdf", "PDF", 4, "", false}};
  std::vector<RecoveredAttachment> attachments(1);
  attachments[0].bytes = bytes_of("%PDF");
  auto exported = export_html(report, attachments, out_, false);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->files_written, 0u);
  ASSERT_EQ(exported->written.size(), 1u);
  EXPECT_EQ(exported->written[0].outcome, WrittenAs::NotWritten);
  EXPECT_EQ(exported->written[0].written_name, "attachment-001.pdf");
  EXPECT_EQ(names(out_), std::set<std::string>{"attachments"});
  EXPECT_TRUE(fs::is_empty(out_ / "attachments"));
  EXPECT_TRUE(snapshot_emitted_outputs().empty());
}

// Loads a file in headless Chromium and returns the DOM after its scripts had their chance.
std::string dump_dom(const fs::path& browser, const fs::path& profile, const fs::path& page) {
  // The paths are wrapped in single quotes for the shell. timeout bounds a hung browser, a private
  // profile folder is used, and stderr is discarded, so a browser that fails to start gives an
  // empty result.
  const std::string cmd = "timeout 120 '" + browser.string() +
                          "' --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
                          "--disable-component-update --disable-sync --user-data-dir='" +
                          profile.string() + "' --dump-dom 'file://" + page.string() + "' 2>/dev/null";
  std::string dom;
  // Reads the command's output until end of file; if popen fails the DOM stays empty.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
    ::pclose(p);
  }
  return dom;
}

// The script marks the root element with a pwned attribute. A control page with the same script
// must show that mark, proving scripts do run, so its absence in the exported pages comes from
// escaping and not from scripts being off. Payloads go into the title, page text, attachment name
// and kind, and a limitation.
TEST_F(HtmlExportTest, AHostileReportRunsNoScriptInABrowser) {
  const fs::path browser = "/usr/bin/chromium";
  if (!fs::exists(browser)) GTEST_SKIP() << "no chromium";

  const std::string js = "document.documentElement.setAttribute('pwned','x')";
  RecoveryReport report;
  report.page_count = 1;
  report.pages = {
      {1, "<script>" + js + "</script>",
       "</p><script>" + js + "</script>\n\n<img src=nope onerror=\"" + js + "\"><svg onload=\"" + js + "\">", false}};
  // The attachment name tries to close the quoted attribute it is written into and add an onerror
  // handler.
  report.attachments = {{"x\" onerror=\"" + js + "\" y=\".png", "<script>" + js + "</script>", 3, "", true}};
  report.limitations = {"<iframe srcdoc=\"<script>" + js + "</script>\"></iframe>'\"><script>" + js + "</script>"};
  std::vector<RecoveredAttachment> attachments(1);
  attachments[0].bytes = bytes_of("abc");
  export_full(report, attachments);

  const fs::path control = dir_ / "control.html";
  std::ofstream(control) << "<!doctype html><script>" << js << "</script>\n";
  const std::string control_dom = dump_dom(browser, dir_ / "profile", control);
  // An empty control DOM means the browser never ran, so the test is skipped instead of failed.
  if (control_dom.empty()) GTEST_SKIP() << "chromium did not start";
  ASSERT_NE(control_dom.find("pwned=\"x\""), std::string::npos) << "the control page's script should run";

  // Checks index.html and every page file; the attachments folder is skipped by the suffix test.
  for (const auto& name : names(out_)) {
    if (!name.ends_with(".html")) continue;
    SCOPED_TRACE(name);
    const std::string dom = dump_dom(browser, dir_ / "profile", out_ / name);
    // A body element shows the dump worked, so the searches below are not trivially passing on
    // empty output.
    ASSERT_NE(dom.find("<body>"), std::string::npos);
    EXPECT_EQ(dom.find("pwned=\""), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<iframe"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<svg"), std::string::npos) << dom;
  }
}

}  // namespace
}  // namespace pagefold
