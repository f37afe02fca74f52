/*
 * Tests how assemble_report turns a ParsedSection into a RecoveryReport and how to_json writes
 * that report. Some tests fill a ParsedSection by hand to pin the order and wording of limitation
 * sentences, the file kind, the attachment and catalogue entries, and how pages are formed. Others
 * build whole files with section_builder fixtures, read them with parse_auto and assemble the
 * result, to check damage against cut-short wording and the page cap. The JSON tests compare the
 * hand-written output with literal text and with a JSON library's pretty output, and
 * ReportDocuments compares whole reports of sample and synthetic files against stored golden
 * documents.
 */
#include "run/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "outputs/report_json.hpp"
#include "pagefold/bytes.hpp"
#include "readers/read_section.hpp"
#include "run/sha256.hpp"
#include "samples.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

// These are the exact limitation sentences the report is expected to hold; the comparisons are
// byte for byte, so changing a sentence in the report code means changing it here too, including
// the escaped em dash.
constexpr std::string_view kStoreSentence =
    "Embedded images, file attachments and ink (handwriting) in this desktop revision-store file are not "
    "extracted, and this pass does not detect or list them individually either \u2014 so if any are in there, "
    "nothing above accounts for them. Extraction works for OneDrive-format sections. Saying so plainly is "
    "better than a list you might trust.";
constexpr std::string_view kPackagingSentence =
    "Embedded images and file attachments are extracted when their format is recognised by file signature; "
    "anything unrecognised is listed as present-but-not-extracted (never guessed). Ink (handwriting) strokes "
    "are noted, not converted to text.";
constexpr std::string_view kFormattingSentence =
    "Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified to readable plain text.";
constexpr std::string_view kUwpSentence =
    "OneNote-for-Windows-10 (UWP) notebooks live in a local cache, not standalone .one files; this tool targets "
    ".one section files (OneNote 2016 / desktop and OneDrive-downloaded copies).";
constexpr std::string_view kPasswordSentence =
    "This section contains password-protected content, which is reported but NEVER decrypted or cracked.";
constexpr std::string_view kStorageOrderSentence =
    "OneDrive-format sections: page order follows the file's internal storage order, and password-protection "
    "markers are not yet detected in this container (nothing is ever decrypted either way).";

// Copies a string's bytes into a vector, used as attachment payloads.
std::vector<std::byte> bytes(std::string_view s) {
  const Bytes b = as_bytes(s);
  return {b.begin(), b.end()};
}

// The cases pin the order of limitations: the layout sentence, the formatting sentence and the
// notebook-cache sentence always come first, then the password sentence, then the storage-order
// sentence (packaging only), then the pages-left-out sentence, and any damage sentence always
// comes last.
TEST(AssembleReport, LimitationsAndStatusByLayout) {
  constexpr std::string_view kCutSentence =
      "This file is cut short: it holds 8000 bytes but needs at least 22528, so anything stored past its end, or "
      "reached "
      "only through the part past its end, could not be read.";
  constexpr std::string_view kBadReferenceSentence =
      "This file is damaged: it is whole at 1326 bytes, but a reference points past the end of the file, to byte "
      "1099511627840, so anything reached only through that reference could not be read.";
  constexpr std::string_view kLeftOutSentence =
      "This section has more pages than the 100000 I recover from one file, so I kept the first 100000 and left out "
      "the other 7.";
  struct Case {
    bool packaging, password;
    std::optional<PastEnd> past_end;
    std::uint64_t left_out;
    std::vector<std::string_view> limitations;
    std::string_view status;
  };
  // The third field decides the wording: false gives "cut short: it holds 8000 bytes but needs at
  // least 22528", true gives "damaged: it is whole at 1326 bytes" with a reference to byte
  // 1099511627840.
  const PastEnd cut{8000, 22528, false};
  const PastEnd bad{1326, 1099511627840, true};
  const Case cases[] = {
      {false,
       false,
       {},
       0,
       {kStoreSentence, kFormattingSentence, kUwpSentence},
       "Parsed a Microsoft ONESTORE revision store (.one section file) read-only from the [MS-ONESTORE]/[MS-ONE] "
       "open specs; local-only, no upload."},
      {false, true, {}, 0, {kStoreSentence, kFormattingSentence, kUwpSentence, kPasswordSentence}, ""},
      {false, true, cut, 0, {kStoreSentence, kFormattingSentence, kUwpSentence, kPasswordSentence, kCutSentence}, ""},
      {false, false, bad, 0, {kStoreSentence, kFormattingSentence, kUwpSentence, kBadReferenceSentence}, ""},
      {false, false, {}, 7, {kStoreSentence, kFormattingSentence, kUwpSentence, kLeftOutSentence}, ""},
      {true,
       false,
       {},
       0,
       {kPackagingSentence, kFormattingSentence, kUwpSentence, kStorageOrderSentence},
       "Parsed a OneDrive-format OneNote package (.one section file) read-only from the "
       "[MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; local-only, no upload."},
      {true,
       true,
       {},
       0,
       {kPackagingSentence, kFormattingSentence, kUwpSentence, kPasswordSentence, kStorageOrderSentence},
       ""},
      {true,
       false,
       cut,
       0,
       {kPackagingSentence, kFormattingSentence, kUwpSentence, kStorageOrderSentence, kCutSentence},
       ""},
      {true,
       false,
       bad,
       7,
       {kPackagingSentence, kFormattingSentence, kUwpSentence, kStorageOrderSentence, kLeftOutSentence,
        kBadReferenceSentence},
       ""},
  };
  // Each case sets nine objects seen so that the count can be checked as passing through
  // unchanged.
  for (const Case& c : cases) {
    ParsedSection section;
    section.is_packaging = c.packaging;
    section.password_protected = c.password;
    section.objects_seen = 9;
    section.past_end = c.past_end;
    section.pages_left_out = c.left_out;
    const RecoveryReport r = assemble_report(section, "in/My Notes.one");
    // What the console shows, and what tells it which paragraph goes with it.
    EXPECT_EQ(r.damage, c.past_end ? c.limitations.back() : "");
    EXPECT_EQ(r.cut_short, c.past_end && !c.past_end->whole);
    EXPECT_EQ(r.pages_left_out, c.left_out);
    // Damage is a field for the console only and must not appear in the JSON document.
    EXPECT_EQ(to_json(r).find("\"damage\""), std::string::npos);
    ASSERT_EQ(r.limitations.size(), c.limitations.size());
    for (std::size_t i = 0; i < c.limitations.size(); ++i) EXPECT_EQ(r.limitations[i], c.limitations[i]) << i;
    // An empty status in a case means that case does not check the status.
    if (!c.status.empty()) {
      EXPECT_EQ(r.parser_status, c.status);
    }
    EXPECT_EQ(r.has_password_protected_content, c.password);
    EXPECT_EQ(r.objects_seen, 9u);
    EXPECT_EQ(r.source_path, "in/My Notes.one");
  }
}

// The kind is the table of contents when the header flag says so or when the last path component
// ends in the extension onetoc2 in any letter case.
TEST(AssembleReport, FileKindFromFlagOrExtensionInAnyCase) {
  struct Case {
    std::string path;
    bool is_toc;
    bool toc_kind;
  };
  const Case cases[] = {
      {"Notebook.onetoc2", false, true},
      {"dir/OPEN NOTEBOOK.ONETOC2", false, true},
      {"x.OneToc2", false, true},
      {".hidden.onetoc2", false, true},
      {"a.one", true, true},  // the header says table of contents
      {"a.one", false, false},
      {".onetoc2", false, false},  // the only dot is the first character: no extension
      {"dir.onetoc2/file.one", false, false},
      {"file.onetoc2.", false, false},
      {"file.onetoc", false, false},
      {"file.onetoc22", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    ParsedSection section;
    section.is_toc = c.is_toc;
    // is_packaging is set so the packaging status sentence is used; the kind must appear in
    // parentheses there as well as in file_kind.
    section.is_packaging = true;
    const RecoveryReport r = assemble_report(section, c.path);
    const std::string kind = c.toc_kind ? ".onetoc2 table of contents" : ".one section file";
    EXPECT_EQ(r.file_kind, kind) << c.path;
    EXPECT_NE(r.parser_status.find("(" + kind + ")"), std::string::npos) << c.path;
  }
}

// File names are "attachment-" followed by the index padded to three digits, which grows past 999
// rather than being cut; PNG, JPEG, GIF and BMP count as inline images and the other kinds do not.
TEST(AssembleReport, AttachmentAndCatalogueEntries) {
  ParsedSection section;
  section.is_packaging = true;
  const struct {
    std::string_view kind, ext;
    std::uint64_t index;
    bool inline_image;
    std::string_view name;
  } rows[] = {
      {"PNG", "png", 1, true, "attachment-001.png"},         {"JPEG", "jpg", 7, true, "attachment-007.jpg"},
      {"GIF", "gif", 42, true, "attachment-042.gif"},        {"BMP", "bmp", 999, true, "attachment-999.bmp"},
      {"WEBP", "webp", 1000, false, "attachment-1000.webp"}, {"ZIP/Office", "zip", 1234, false, "attachment-1234.zip"},
  };
  for (const auto& row : rows) section.attachments.push_back({bytes("abc"), row.kind, row.ext, row.index});
  // Emptying the second payload checks that size and digest are computed from the bytes actually
  // held, so that entry reports size 0.
  section.attachments[1].bytes = {};
  section.catalogue.push_back({kCatalogueReason, 1, 4096});
  section.catalogue.push_back({kCatalogueReason, 2, 0});

  const RecoveryReport r = assemble_report(section, "s.one");
  ASSERT_EQ(r.attachments.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const AttachmentEntry& e = r.attachments[i];
    EXPECT_EQ(e.file_name, rows[i].name);
    EXPECT_EQ(e.kind, rows[i].kind);
    EXPECT_EQ(e.inline_image, rows[i].inline_image) << rows[i].kind;
    // Assembling writes no files, so every entry starts as not written with zero bytes written.
    EXPECT_EQ(e.written_as, WrittenAs::NotWritten);
    EXPECT_EQ(e.written_bytes, 0u);
  }
  EXPECT_EQ(r.attachments[0].size, 3u);
  EXPECT_EQ(r.attachments[0].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(r.attachments[1].size, 0u);
  EXPECT_EQ(r.attachments[1].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  ASSERT_EQ(r.catalogued_objects.size(), 2u);
  EXPECT_EQ(r.catalogued_objects[0].index, 1u);
  EXPECT_EQ(r.catalogued_objects[0].size, 4096u);
  EXPECT_EQ(r.catalogued_objects[1].index, 2u);
  // Both catalogue entries get the same status, and their reason is the full sentence shown.
  for (const CataloguedBlobEntry& c : r.catalogued_objects) {
    EXPECT_EQ(c.status, "present-not-extracted");
    EXPECT_EQ(c.reason,
              "embedded object present but its format was not recognised by file signature \u2014 reported, not "
              "extracted (never guessed)");
  }
}

// An object with a title opens a new page and an untitled one joins the current page after a
// newline; the third object's text is blank, and the test expects that page's text to be its
// title, "Second".
TEST(AssembleReport, PagesComeFromTheTextObjects) {
  ParsedSection section;
  section.text_objects.push_back({"Body one", std::string("First"), true});
  section.text_objects.push_back({"more", std::nullopt, false});
  section.text_objects.push_back({"  ", std::string("Second"), false});
  const RecoveryReport r = assemble_report(section, "s.one");
  ASSERT_EQ(r.page_count, 2u);
  ASSERT_EQ(r.pages.size(), 2u);
  EXPECT_EQ(r.pages[0].text, "Body one\nmore");
  EXPECT_TRUE(r.pages[0].read_only);
  EXPECT_EQ(r.pages[1].text, "Second");
  // 19 is the length of the page texts: "Body one\nmore" is 13 characters and "Second" is 6; the
  // title "First" is not counted.
  EXPECT_EQ(r.recovered_char_count, 19u);
}

// A file that says it is whole (a revision store's header length, a package's closing
// marker) with one reference past its end is damaged, and says so; a file shorter than it
// says is cut short, as before. Both layouts, with and without pages.
TEST(AssembleReport, AWholeFileWithABadReferenceIsDamagedNotCutShort) {
  namespace fx = fixture;
  // far is 2^40, so the end of a 64-byte list there is 1099511627840, the same number used in the
  // hand-built case above.
  const std::uint64_t far = std::uint64_t{1} << 40;
  // Both sentences say "notes" when the file produced pages and "anything" when it did not.
  const auto damaged = [](std::uint64_t size, std::uint64_t to, bool pages) {
    return "This file is damaged: it is whole at " + std::to_string(size) +
           " bytes, but a reference points past the end of the file, to byte " + std::to_string(to) + ", so " +
           (pages ? "notes" : "anything") + " reached only through that reference could not be read.";
  };
  const auto cut = [](std::uint64_t size, std::uint64_t needed, bool pages) {
    return "This file is cut short: it holds " + std::to_string(size) + " bytes but needs at least " +
           std::to_string(needed) + ", so " + (pages ? "notes" : "anything") +
           " stored past its end, or reached only through the part past its end, could not be read.";
  };
  // A revision store whose root list holds a text (or not) and then `bad`.
  const auto store = [](bool with_text, const std::function<fx::ByteVec(fx::RevisionStore&)>& bad) {
    fx::RevisionStore s;
    std::vector<fx::ByteVec> nodes;
    if (with_text) {
      nodes.push_back(fx::object_declaration(fx::node::kObjectDeclaration2RefCount,
                                             s.append(fx::view(fx::text_object("Kept", "T")))));
    }
    nodes.push_back(bad(s));
    s.set_root(s.add_fragment(nodes));
    return s.finish();
  };
  // The reported byte is the end of the referenced range: far + 64 for this list and far + 16 for
  // the object below.
  const auto list_past = [far](fx::RevisionStore&) {
    return fx::list_reference(fx::node::kObjectGroupListReference, {far, 64});
  };
  const auto object_past = [far](fx::RevisionStore&) {
    return fx::object_declaration(fx::node::kObjectDeclaration2RefCount, {far, 16});
  };
  // A package holding a text (or not), then an object whose length is `length`, closed and
  // padded as real packages are; `at` is where that object's data would start.
  const auto package = [](bool with_text, std::uint64_t length, std::uint64_t& at) {
    fx::Packaging p;
    p.begin_package();
    if (with_text) p.begin_data_element().declare(1).object_data(fx::view(fx::text_object("Kept", "T"))).end();
    p.raw(fx::view(fx::bytes_of({0x12, 0x00, 0xFE, 0xFF}))).raw(fx::view(fx::compact_u64_9(length)));
    at = p.finish().size();
    p.raw(fx::view(fx::ByteVec(40, std::byte{0x33}))).raw(fx::view(fx::bytes_of({0x55, 0xEB, 0x01})));
    p.raw(fx::view(fx::ByteVec(300, std::byte{0})));
    return p.finish();
  };
  for (const bool pages : {true, false}) {
    SCOPED_TRACE(pages ? "with pages" : "without pages");
    struct Case {
      std::string name;
      fx::ByteVec file;
      std::string sentence;
    };
    std::vector<Case> cases;
    const auto add = [&](std::string name, fx::ByteVec file, auto&& sentence) {
      const std::uint64_t size = file.size();
      cases.push_back({std::move(name), std::move(file), sentence(size)});
    };
    {
      fx::ByteVec f = store(pages, list_past);
      // An expected length equal to the file size marks the store as whole, so a reference past
      // the end is reported as damage.
      fx::set_expected_length(f, f.size());
      add("store, whole, a list past the end", f, [&](std::uint64_t n) { return damaged(n, far + 64, pages); });
      f = store(pages, object_past);
      fx::set_expected_length(f, f.size() - 10);  // longer than it says is whole too
      add("store, whole, an object past the end", f, [&](std::uint64_t n) { return damaged(n, far + 16, pages); });
      f = store(pages, object_past);
      // Here the file says it needs 1000 more bytes, but the reported need is far + 16 because the
      // reference reaches further than the stated length.
      fx::set_expected_length(f, f.size() + 1000);
      add("store, cut, an object past the end", f, [&](std::uint64_t n) { return cut(n, far + 16, pages); });
      f = store(pages, [](fx::RevisionStore&) { return fx::filler_node(); });
      fx::set_expected_length(f, f.size() + 1000);
      add("store, cut", f, [&](std::uint64_t n) { return cut(n, n + 1000, pages); });
      f = store(pages, list_past);  // no length in the header: nothing says it is whole
      add("store, no length, a list past the end", f, [&](std::uint64_t n) { return cut(n, far + 64, pages); });
    }
    {
      std::uint64_t at = 0;
      // The package is closed and padded after a declared length of far, so it is whole and the
      // object's end at + far is reported as damage.
      fx::ByteVec f = package(pages, far, at);
      add("package, whole, an object past the end", f,
          [&, at](std::uint64_t n) { return damaged(n, at + far, pages); });
      f = package(pages, 40, at);
      const std::uint64_t end = at + 40;
      // Cutting the file 20 bytes into a 40-byte object leaves no closing marker, so it is cut
      // short and needs at + 40.
      f.resize(at + 20);
      add("package, cut inside an object", f, [&, end](std::uint64_t n) { return cut(n, end, pages); });
    }
    // Each file goes through the same parse and assembly as a run: one page when it held the text,
    // and the same sentence as the damage field and the last limitation.
    for (const Case& c : cases) {
      const auto parsed = parse_auto(fx::view(c.file));
      ASSERT_TRUE(parsed) << c.name;
      const RecoveryReport r = assemble_report(*parsed, "s.one");
      EXPECT_EQ(r.page_count, pages ? 1u : 0u) << c.name;
      EXPECT_EQ(r.damage, c.sentence) << c.name;
      ASSERT_FALSE(r.limitations.empty()) << c.name;
      EXPECT_EQ(r.limitations.back(), c.sentence) << c.name;
      EXPECT_EQ(r.cut_short, c.sentence.starts_with("This file is cut short")) << c.name;
    }
  }
}

// Sections of every layout, object kind and count of page-opening objects around the cap:
// at most 100000 pages, the rest counted and said, and the objects of pages left out never
// kept by the readers.
TEST(AssembleReport, AtMost100000PagesWhateverTheSection) {
  namespace fx = fixture;
  // Each opener is a titled object followed by an untitled "follows" object that joins its page;
  // an untitled first object adds one more page, so for example kCap openers after it give 100001
  // pages and one left out.
  constexpr std::uint64_t kCap = 100'000;
  struct Kind {
    std::string name;
    std::optional<std::string> title;
    bool untitled_first;  // an untitled object before them opens page 1
  };
  const Kind kinds[] = {{"title only", std::string("T"), false},
                        {"title and text", std::string("Page"), false},
                        {"after an untitled first page", std::string("T"), true}};
  for (const bool packaging : {false, true}) {
    for (const Kind& kind : kinds) {
      for (const std::uint64_t openers : {kCap, kCap + 1, kCap + 250}) {
        const std::string name =
            (packaging ? "package, " : "store, ") + kind.name + ", " + std::to_string(openers) + " titled objects";
        const fx::ByteVec object = fx::text_object(kind.title == "Page" ? "text" : "", kind.title);
        const fx::ByteVec trailing = fx::text_object("follows", std::nullopt);
        fx::ByteVec file;
        if (packaging) {
          fx::Packaging p;
          p.begin_package().begin_data_element();
          if (kind.untitled_first) p.declare(1).object_data(fx::view(fx::text_object("first", std::nullopt)));
          for (std::uint64_t i = 0; i < openers; ++i) {
            p.declare(1).object_data(fx::view(object)).declare(1).object_data(fx::view(trailing));
          }
          p.end().end();
          file = p.finish();
        } else {
          fx::RevisionStore s;
          // The store holds each object once and the fragment repeats declarations of the same
          // references, so even 100250 pages need only one copy of each object's bytes.
          const fx::Ref titled = s.append(fx::view(object), 8);
          const fx::Ref follows = s.append(fx::view(trailing), 8);
          const fx::Ref first = s.append(fx::view(fx::text_object("first", std::nullopt)), 8);
          fx::ByteVec nodes;
          if (kind.untitled_first)
            fx::put(nodes, fx::view(fx::object_declaration(fx::node::kObjectDeclaration2RefCount, first)));
          fx::ByteVec pair = fx::object_declaration(fx::node::kObjectDeclaration2RefCount, titled);
          fx::put(pair, fx::view(fx::object_declaration(fx::node::kObjectDeclaration2RefCount, follows)));
          fx::put(nodes, fx::view(fx::repeat(pair, openers)));
          s.set_root(s.add_fragment_bytes(fx::view(nodes)));
          file = s.finish();
        }
        const std::uint64_t pages = openers + (kind.untitled_first ? 1 : 0);
        const std::uint64_t left_out = pages > kCap ? pages - kCap : 0;
        auto parsed = parse_auto(fx::view(file));
        ASSERT_TRUE(parsed) << name;
        // Past the object that opens page 100001 of the titled ones, nothing is kept.
        EXPECT_LE(parsed->text_objects.size(), 2 * kCap + 2) << name;
        const RecoveryReport r = assemble_report_taking_text(*parsed, "s.one");
        ASSERT_EQ(r.page_count, std::min(pages, kCap)) << name;
        EXPECT_EQ(r.pages_left_out, left_out) << name;
        // Page indices start at 1, so the last kept page's index equals the page count.
        EXPECT_EQ(r.pages.back().index, r.page_count) << name;
        EXPECT_EQ(r.pages.back().text, kind.title == "Page" ? "text\nfollows" : "follows") << name;
        const std::string sentence =
            "This section has more pages than the 100000 I recover from one file, so I kept "
            "the first 100000 and left out the other " +
            std::to_string(left_out) + ".";
        // The left-out sentence appears exactly once when any page is left out and never
        // otherwise.
        EXPECT_EQ(std::count(r.limitations.begin(), r.limitations.end(), sentence), left_out > 0 ? 1 : 0) << name;
      }
    }
  }
}

// An empty section still gives all eleven keys in fixed order, empty arrays written as [] on one
// line, the revision-store status, the three fixed limitation sentences and a final newline.
TEST(ReportJson, EmptyReportHasAllElevenKeysAndEmptyArrays) {
  ParsedSection section;
  const std::string json = to_json(assemble_report(section, "C:/x/Section.one"));
  const std::string expected =
      std::string(
          "{\n"
          "  \"source_path\": \"C:/x/Section.one\",\n"
          "  \"parser_status\": \"Parsed a Microsoft ONESTORE revision store (.one section file) read-only from the "
          "[MS-ONESTORE]/[MS-ONE] open specs; local-only, no upload.\",\n"
          "  \"file_kind\": \".one section file\",\n"
          "  \"page_count\": 0,\n"
          "  \"objects_seen\": 0,\n"
          "  \"has_password_protected_content\": false,\n"
          "  \"recovered_char_count\": 0,\n"
          "  \"pages\": [],\n"
          "  \"attachments\": [],\n"
          "  \"catalogued_objects\": [],\n"
          "  \"limitations\": [\n"
          "    \"") +
      std::string(kStoreSentence) +
      "\",\n"
      "    \"" +
      std::string(kFormattingSentence) +
      "\",\n"
      "    \"" +
      std::string(kUwpSentence) +
      "\"\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(json, expected);
}

// The character count is set to the largest 64-bit unsigned value to check that it is written in
// full, and the three attachments cover all three written-as values.
RecoveryReport small_report() {
  RecoveryReport r;
  r.source_path = "a.one";
  r.parser_status = "status";
  r.file_kind = ".one section file";
  r.page_count = 1;
  r.objects_seen = 3;
  r.has_password_protected_content = true;
  r.recovered_char_count = 18446744073709551615u;
  r.pages.push_back({1, "T", "line 1\nline 2", true});
  r.attachments.push_back(
      {"attachment-001-preview.png", "PNG", 10, std::string(64, 'a'), true, WrittenAs::PreviewThumbnail, 7});
  r.attachments.push_back({"attachment-002.zip", "ZIP/Office", 5, std::string(64, 'b'), false, WrittenAs::Original, 5});
  r.attachments.push_back({"attachment-003.wav", "WAV", 0, std::string(64, 'c'), false, WrittenAs::NotWritten, 0});
  r.catalogued_objects.push_back({2, 64, "present-not-extracted", "why"});
  r.limitations = {"one"};
  return r;
}

// The layout is two spaces per level, with each object and array element on its own lines and the
// written-as values spelled preview-thumbnail, original and not-written.
TEST(ReportJson, NestedLayoutAndWrittenAs) {
  const std::string expected =
      "{\n"
      "  \"source_path\": \"a.one\",\n"
      "  \"parser_status\": \"status\",\n"
      "  \"file_kind\": \".one section file\",\n"
      "  \"page_count\": 1,\n"
      "  \"objects_seen\": 3,\n"
      "  \"has_password_protected_content\": true,\n"
      "  \"recovered_char_count\": 18446744073709551615,\n"
      "  \"pages\": [\n"
      "    {\n"
      "      \"index\": 1,\n"
      "      \"title\": \"T\",\n"
      "      \"text\": \"line 1\\nline 2\",\n"
      "      \"read_only\": true\n"
      "    }\n"
      "  ],\n"
      "  \"attachments\": [\n"
      "    {\n"
      "      \"file_name\": \"attachment-001-preview.png\",\n"
      "      \"kind\": \"PNG\",\n"
      "      \"size\": 10,\n"
      "      \"sha256\": \"" +
      std::string(64, 'a') +
      "\",\n"
      "      \"inline_image\": true,\n"
      "      \"written_as\": \"preview-thumbnail\",\n"
      "      \"written_bytes\": 7\n"
      "    },\n"
      "    {\n"
      "      \"file_name\": \"attachment-002.zip\",\n"
      "      \"kind\": \"ZIP/Office\",\n"
      "      \"size\": 5,\n"
      "      \"sha256\": \"" +
      std::string(64, 'b') +
      "\",\n"
      "      \"inline_image\": false,\n"
      "      \"written_as\": \"original\",\n"
      "      \"written_bytes\": 5\n"
      "    },\n"
      "    {\n"
      "      \"file_name\": \"attachment-003.wav\",\n"
      "      \"kind\": \"WAV\",\n"
      "      \"size\": 0,\n"
      "      \"sha256\": \"" +
      std::string(64, 'c') +
      "\",\n"
      "      \"inline_image\": false,\n"
      "      \"written_as\": \"not-written\",\n"
      "      \"written_bytes\": 0\n"
      "    }\n"
      "  ],\n"
      "  \"catalogued_objects\": [\n"
      "    {\n"
      "      \"index\": 2,\n"
      "      \"size\": 64,\n"
      "      \"status\": \"present-not-extracted\",\n"
      "      \"reason\": \"why\"\n"
      "    }\n"
      "  ],\n"
      "  \"limitations\": [\n"
      "    \"one\"\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(to_json(small_report()), expected);
}

// Quote, backslash and the control characters must be escaped; the slash, non-ASCII characters and
// 0x7F are written as they are.
TEST(ReportJson, EscapesOnlyWhatJsonRequires) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  RecoveryReport r = small_report();
  r.pages[0].title = "say \"hi\" \\ back/slash\ttab \u00e9\u2014\U0001F600 \x7f";
  r.pages[0].text = every_control;
  const std::string json = to_json(r);
  EXPECT_NE(json.find("\"title\": \"say \\\"hi\\\" \\\\ back/slash\\ttab \u00e9\u2014\U0001F600 \x7f\",\n"),
            std::string::npos);
  EXPECT_NE(json.find("\"text\": \"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
                      "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a"
                      "\\u001b\\u001c\\u001d\\u001e\\u001f\",\n"),
            std::string::npos);
}

TEST(ReportJson, InvalidUtf8BecomesReplacementCharacters) {
  RecoveryReport r = small_report();
  // 0xFF and 0xFE each become one U+FFFD; 0xC3 starts a two-byte sequence, but "(" cannot continue
  // it, so 0xC3 becomes one U+FFFD and "(" is kept.
  r.source_path = "dir/\xff\xfe name \xc3(.one";  // not UTF-8, as a path on the command line may be
  const std::string json = to_json(r);
  EXPECT_NE(json.find("\"source_path\": \"dir/\uFFFD\uFFFD name \uFFFD(.one\",\n"), std::string::npos);
  // The document stays valid JSON text.
  EXPECT_TRUE(nlohmann::json::accept(json));
}

// For valid UTF-8 the hand-written form agrees byte for byte with a JSON library's pretty
// output, hostile strings included.
TEST(ReportJson, AgreesWithAJsonLibraryOnValidText) {
  // The string covers quotes, backslash, slash, short escapes, multi-byte text, U+2028, a
  // four-byte character, 0x7F and every control byte, and it is placed in each kind of string
  // field.
  std::string hostile = "\"\\/\b\f\n\r\t\u00e9\u2028\U0001F600\x7f";
  for (int c = 0; c < 0x20; ++c) hostile.push_back(static_cast<char>(c));
  RecoveryReport r = small_report();
  r.source_path = hostile;
  r.pages[0].text = hostile;
  r.catalogued_objects[0].reason = hostile;
  r.limitations.push_back(hostile);

  using nlohmann::ordered_json;
  ordered_json doc;
  doc["source_path"] = r.source_path;
  doc["parser_status"] = r.parser_status;
  doc["file_kind"] = r.file_kind;
  doc["page_count"] = r.page_count;
  doc["objects_seen"] = r.objects_seen;
  doc["has_password_protected_content"] = r.has_password_protected_content;
  doc["recovered_char_count"] = r.recovered_char_count;
  doc["pages"] = ordered_json::array();
  for (const Page& p : r.pages) {
    doc["pages"].push_back({{"index", p.index}, {"title", p.title}, {"text", p.text}, {"read_only", p.read_only}});
  }
  doc["attachments"] = ordered_json::array();
  for (const AttachmentEntry& a : r.attachments) {
    doc["attachments"].push_back({{"file_name", a.file_name},
                                  {"kind", a.kind},
                                  {"size", a.size},
                                  {"sha256", a.sha256},
                                  {"inline_image", a.inline_image},
                                  {"written_as", written_as_text(a.written_as)},
                                  {"written_bytes", a.written_bytes}});
  }
  doc["catalogued_objects"] = ordered_json::array();
  for (const CataloguedBlobEntry& c : r.catalogued_objects) {
    doc["catalogued_objects"].push_back(
        {{"index", c.index}, {"size", c.size}, {"status", c.status}, {"reason", c.reason}});
  }
  doc["limitations"] = r.limitations;
  // The library's dump(2) has no final newline, while to_json ends with one.
  EXPECT_EQ(to_json(r), doc.dump(2) + "\n");

  // Repeating the check with empty arrays shows that to_json writes them the same way as the
  // library does.
  r.attachments.clear();
  r.pages.clear();
  doc["attachments"] = ordered_json::array();
  doc["pages"] = ordered_json::array();
  EXPECT_EQ(to_json(r), doc.dump(2) + "\n");
}

// Whole reports of real and synthetic files, read and assembled as a run does, against
// expected documents in golden/reports. PAGEFOLD_UPDATE_GOLDEN=1 rewrites them after a
// deliberate change; review the diff.
class ReportDocuments : public testing::Test {
 protected:
  // Golden files are found relative to this source file, not the working directory, so the test
  // runs the same from any build directory.
  static std::filesystem::path golden(const std::string& name) {
    return std::filesystem::path(__FILE__).parent_path() / "golden" / "reports" / name;
  }
  static void expect_document(const fixture::ByteVec& bytes, const std::string& source_path,
                              const std::string& golden_name) {
    const ParseResult parsed = parse_auto(fixture::view(bytes));
    ASSERT_TRUE(parsed) << parsed.error();
    const std::string json = to_json(assemble_report(*parsed, source_path));
    const std::filesystem::path expected_path = golden(golden_name);
    // Only the exact value "1" rewrites the golden file, and the rewrite happens before the
    // comparison, so in that mode the comparison passes.
    if (const char* update = std::getenv("PAGEFOLD_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
      std::filesystem::create_directories(expected_path.parent_path());
      std::ofstream(expected_path, std::ios::binary) << json;
    }
    const fixture::ByteVec expected = fixture::read_file(expected_path);
    // The comparison is byte for byte, so line endings and any final newline in the golden file
    // matter.
    EXPECT_EQ(json, std::string(reinterpret_cast<const char*>(expected.data()), expected.size())) << golden_name;
  }
};

// The sample path relative to the samples directory is used as the source path, so the golden
// documents do not depend on where the samples are.
TEST_F(ReportDocuments, RealSamples) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const struct {
    std::string sample, golden;
  } cases[] = {
      {"tika/testOneNote2016.one", "testOneNote2016.json"},                           // revision store
      {"aspose-net/Locked Pass2.one", "Locked Pass2.json"},                           // password-protected
      {"tika/testOneNoteEmbeddedImage.one", "testOneNoteEmbeddedImage.json"},         // packaging with a PNG
      {"joplin/note_with_audio_embedded/Quick Notes.one", "audio Quick Notes.json"},  // WAV and PNG
      {"interop/AlternativePackaging.onetoc2", "AlternativePackaging.onetoc2.json"},  // kind from the name
      {"interop/Open Notebook.onetoc2", "Open Notebook.onetoc2.json"},                // revision-store TOC
      {"joplin/truncated/truncated.one", "truncated.json"},                           // cut short
  };
  for (const auto& c : cases) {
    expect_document(fixture::read_file(fixture::samples_dir() / c.sample), c.sample, c.golden);
  }
}

// The first page's title and text hold a CRLF run, quotes, a backslash, a tab and non-ASCII text;
// the second object is untitled and joins the first page; the blobs are a tiny PNG, a 300-byte
// PDF-signature blob and 77 bytes of 0x02.
TEST_F(ReportDocuments, SyntheticPackaging) {
  const fixture::ByteVec bytes = fixture::packaging_with(
      {{"First line\r\n\r\n\r\nafter \"quotes\" and \\ a tab\t.", std::string("Caf\u00e9 \u2014 notes")},
       {"untitled, joins the first page", std::nullopt},
       {"Second body", std::string("Second")}},
      {fixture::tiny_png(), fixture::signature_blob("PDF", 300), fixture::bytes_of(std::string(77, '\x02'))});
  // The upper-case ONETOC2 name checks that a packaging file gets its kind from the name in any
  // case.
  expect_document(bytes, "synthetic/Packaged.ONETOC2", "synthetic-packaging.json");
}

}  // namespace
}  // namespace pagefold
