// Every shared sample goes through parse_auto; where the readers can reach the content that
// the samples' README lists, it must be there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "pagefold/text/unicode.hpp"
#include "readers/guid.hpp"
#include "readers/read_section.hpp"
#include "readers/sections.hpp"
#include "run/pages.hpp"
#include "samples.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = fixture::samples_dir();

// Parses one file under the samples directory. A parse failure is recorded with a non-fatal check,
// and an empty ParsedSection is returned, so the test goes on and its content checks then fail
// rather than crash.
ParsedSection parse_sample(const std::string& relative) {
  const auto bytes = fixture::read_file(kSamples / relative);
  auto r = parse_auto(fixture::view(bytes));
  EXPECT_TRUE(r) << relative << ": " << (r ? "" : r.error());
  // Moves the parsed value out of the result instead of copying it.
  return r ? *std::move(r) : ParsedSection{};
}

// This is a substring test over every text object's text; titles are not searched. For example,
// "ABC" is found inside "ABCDEF".
bool has_text(const ParsedSection& s, std::string_view needle) {
  return std::any_of(s.text_objects.begin(), s.text_objects.end(),
                     [&](const TextObject& t) { return t.text.find(needle) != std::string::npos; });
}

// Unlike has_text, this needs an exact match against a title that is present. Text objects without
// a title never match.
bool has_title(const ParsedSection& s, std::string_view title) {
  return std::any_of(s.text_objects.begin(), s.text_objects.end(),
                     [&](const TextObject& t) { return t.title && *t.title == title; });
}

// Returns the position of the first text object whose text contains needle, or -1 when none does.
// Callers compare positions to check document order.
std::ptrdiff_t first_index_of(const ParsedSection& s, std::string_view needle) {
  const auto it = std::find_if(s.text_objects.begin(), s.text_objects.end(),
                               [&](const TextObject& t) { return t.text.find(needle) != std::string::npos; });
  // A match in the third object yields 2. No match yields -1, which fails any later check that the
  // value is at least 0 or greater than another index.
  return it == s.text_objects.end() ? -1 : it - s.text_objects.begin();
}

TEST(Samples, EveryFileParsesAndKeepsTheRecordRules) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSamples)) {
    const auto ext = entry.path().extension();
    // Only regular files with the two section extensions count. Directories and other fixtures are
    // skipped without counting.
    if (!entry.is_regular_file() || (ext != ".one" && ext != ".onetoc2")) continue;
    ++files;
    const auto bytes = fixture::read_file(entry.path());
    const auto r = parse_auto(fixture::view(bytes));
    // The path relative to the samples root labels each failure message.
    const std::string name = entry.path().lexically_relative(kSamples).string();
    ASSERT_TRUE(r) << name << ": " << r.error();
    // The packaging flag must match the 16 bytes at offset 48. The size guard of 64 makes sure
    // bytes 48 to 63 exist before they are compared.
    const bool packaging_guid =
        bytes.size() >= 64 && std::memcmp(bytes.data() + 48, kPackagingFormatGuid.data(), 16) == 0;
    EXPECT_EQ(r->is_packaging, packaging_guid) << name;
    // The table-of-contents flag must match the 16 bytes at offset 0 against the table-of-contents
    // GUID.
    EXPECT_EQ(r->is_toc, std::memcmp(bytes.data(), kTocFileTypeGuid.data(), 16) == 0) << name;
    // Packaging files are never reported as password protected. Only packaging files may carry
    // attachments or catalogue entries.
    if (r->is_packaging) {
      EXPECT_FALSE(r->password_protected) << name;
    } else {
      EXPECT_TRUE(r->attachments.empty() && r->catalogue.empty()) << name;
    }
    for (const auto& t : r->text_objects) {
      EXPECT_TRUE(is_valid_utf8(t.text)) << name;
      // A titled object needs a non-blank title. An untitled one needs non-blank text, so blank
      // objects must be dropped by the reader.
      if (t.title) {
        EXPECT_FALSE(is_blank(*t.title)) << name;
      } else {
        EXPECT_FALSE(is_blank(t.text)) << name;
      }
      if (r->is_packaging) {
        EXPECT_FALSE(t.read_only) << name;
      }
    }
    // Indices are 1-based and contiguous: the entry at position i has index i + 1, so the first
    // attachment is 1 and the third is 3.
    for (std::size_t i = 0; i < r->attachments.size(); ++i) EXPECT_EQ(r->attachments[i].index, i + 1) << name;
    for (std::size_t i = 0; i < r->catalogue.size(); ++i) EXPECT_EQ(r->catalogue[i].index, i + 1) << name;
  }
  // The expected count is fixed, so a sample that is added, removed or unreadable as a regular
  // file fails this check.
  EXPECT_EQ(files, 24u);
}

TEST(Samples, TikaFiles) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const auto y2016 = parse_sample("tika/testOneNote2016.one");
  EXPECT_TRUE(has_text(y2016, "So good"));
  EXPECT_TRUE(has_text(y2016, "This is one note 2016"));
  for (const auto& t : y2016.text_objects) {
    // None of these five strings may appear in any text or title of this sample.
    for (std::string_view bad : {"Calibri", "\u5902", "\u83F2", "\u432F", "\u01E1"}) {
      EXPECT_EQ(t.text.find(bad), std::string::npos) << bad;
      if (t.title) {
        EXPECT_EQ(t.title->find(bad), std::string::npos) << bad;
      }
    }
  }

  const auto two = parse_sample("tika/testOneNote2.one");
  for (std::string_view s :
       {"wow this is neat", "neat info about totally killin it bro", "Section1TextArea1", "Section1TextArea2"})
    EXPECT_TRUE(has_text(two, s)) << s;
  EXPECT_TRUE(has_title(two, "Section1HeaderTitle"));

  const auto word = parse_sample("tika/testOneNoteEmbeddedWordDoc.one");
  EXPECT_TRUE(has_title(word, "Embedded doc sheet"));
  EXPECT_TRUE(has_text(word, "Dude this is a super cool embedded doc.docx"));

  const auto office365 = parse_sample("tika/testOneNoteFromOffice365.one");
  const auto page1 = first_index_of(office365, "Section1Page1Content");
  const auto page2 = first_index_of(office365, "Section1Page2Content");
  // A fatal check, since a missing first marker (-1) would make the ordering check below
  // meaningless. A missing second marker also yields -1 and fails the greater-than check.
  ASSERT_GE(page1, 0);
  EXPECT_GT(page2, page1);

  const auto image = parse_sample("tika/testOneNoteEmbeddedImage.one");
  // This sample must yield exactly one attachment and no catalogue entries.
  ASSERT_EQ(image.attachments.size(), 1u);
  EXPECT_TRUE(image.catalogue.empty());
  EXPECT_EQ(image.attachments[0].kind, "PNG");
  EXPECT_GT(image.attachments[0].bytes.size(), 1000u);
  EXPECT_TRUE(has_text(image, "Image above"));
  EXPECT_TRUE(has_text(image, "Image below"));

  (void)parse_sample("tika/testOneNote-fuzz3.one");  // robustness only
}

TEST(Samples, InteropFiles) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const auto with_data = parse_sample("interop/OneWithFileData.one");
  // The expected strings are written with Unicode escapes, so the check also covers multi-byte
  // UTF-8 text.
  EXPECT_TRUE(has_text(with_data, "2019\u5E743\u670814\u65E5"));
  EXPECT_TRUE(has_text(with_data, "17:06"));
  EXPECT_TRUE(with_data.attachments.empty());  // the file data store is not read

  EXPECT_TRUE(has_text(parse_sample("interop/OneWithoutFileData.one"), "The OneNote file without file data"));

  // For a password-protected section, no text objects are produced at all.
  const auto encrypted = parse_sample("interop/Encryption.one");
  EXPECT_TRUE(encrypted.password_protected);
  EXPECT_TRUE(encrypted.text_objects.empty());

  // The file name alone does not decide the kind. Here the header makes it a table of contents
  // without packaging, while the two files below are packaging.
  const auto toc = parse_sample("interop/Open Notebook.onetoc2");
  EXPECT_TRUE(toc.is_toc);
  EXPECT_FALSE(toc.is_packaging);

  const auto alt = parse_sample("interop/AlternativePackaging.one");
  EXPECT_TRUE(alt.is_packaging);
  EXPECT_TRUE(has_text(alt, "Test Suite Sample"));
  const auto alt_toc = parse_sample("interop/AlternativePackaging.onetoc2");
  EXPECT_TRUE(alt_toc.is_packaging);
  EXPECT_FALSE(alt_toc.is_toc);  // it carries the .one GUID at offset 0
}

TEST(Samples, AsposeLockedSection) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const auto locked = parse_sample("aspose-net/Locked Pass2.one");
  EXPECT_TRUE(locked.password_protected);
  EXPECT_FALSE(locked.is_packaging);
}

TEST(Samples, OnenoteRsFiles) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const auto s = parse_sample("onenote.rs/New Section 1.one");
  EXPECT_TRUE(s.is_packaging);
  EXPECT_TRUE(has_title(s, "Test Page"));
  for (std::string_view t : {"ABCDEF", "ABCDEFG", "ABCDEFGH", "Lorem ipsum dolor sit amet, consetetur sadipscing elitr",
                             "http://example.com/", "\U0001D44E=\U0001D44F", "Tuesday, 27. October 2020", "11:47"})
    EXPECT_TRUE(has_text(s, t)) << t;
  // Table cells are checked by exact equality. A substring search would let "A" match inside
  // "ABCDEF" and pass even if the cell were lost.
  for (std::string_view cell : {"A", "B", "C", "1", "2", "3"})
    EXPECT_TRUE(std::any_of(s.text_objects.begin(), s.text_objects.end(), [&](const TextObject& t) {
      return t.text == cell;
    })) << cell;
  ASSERT_EQ(s.attachments.size(), 1u);
  EXPECT_EQ(s.attachments[0].kind, "JPEG");
  EXPECT_EQ(s.attachments[0].ext, "jpg");
  // The size is compared in whole KiB through integer division, so any length from 90112 to 91135
  // bytes passes.
  EXPECT_EQ(s.attachments[0].bytes.size() / 1024, 88u);

  const auto toc = parse_sample("onenote.rs/Open Notebook.onetoc2");
  EXPECT_TRUE(toc.is_packaging);
  EXPECT_FALSE(toc.is_toc);
}

TEST(Samples, JoplinFiles) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  const auto desktop = parse_sample("joplin/onenote_desktop.one");
  for (std::string_view title : {"Another page", "Page 3", "Test"}) EXPECT_TRUE(has_title(desktop, title)) << title;

  const auto todo = parse_sample("joplin/checkboxes_and_unicode.one");
  EXPECT_TRUE(has_title(todo, "Test Todo : cases \u00E0 cocher lien vers doc sur partage"));
  for (std::string_view t :
       {"jeudi 23 octobre 2025", "09:24", "Todo HBA", "R\u00E9diger carnet MS-OneNote jeu d'essai (case coch\u00E9e)",
        "Transmettre aux dev Joplin (case non coch\u00E9e)", "Exporter le carnet en *.onepkg (case coch\u00E9e)",
        "Exporter des page en *.one (case non coch\u00E9e)", "Todo Team appli"})
    EXPECT_TRUE(has_text(todo, t)) << t;

  const auto math = parse_sample("joplin/Math.one");
  EXPECT_TRUE(has_title(math, "Math"));
  for (std::string_view t : {"Friday, November 28, 2025", "2:47 PM", "Cauchy's Integral Formula:",
                             "Pythagorean Theorem:", "Law of Cosines:", "Summation:", "Empty formula:"})
    EXPECT_TRUE(has_text(math, t)) << t;

  const auto simple = parse_sample("joplin/simple_notebook/Quick Notes.one");
  EXPECT_TRUE(simple.is_packaging);
  EXPECT_TRUE(has_title(simple, "Page title"));
  for (std::string_view t : {"Page content", "Friday, May 3, 2024", "6:30 PM"}) EXPECT_TRUE(has_text(simple, t)) << t;
  // The notebook's table file in a packaging notebook is not flagged as a table of contents.
  EXPECT_FALSE(parse_sample("joplin/simple_notebook/Simple notebook.onetoc2").is_toc);

  const auto audio = parse_sample("joplin/note_with_audio_embedded/Quick Notes.one");
  EXPECT_TRUE(has_title(audio, "My title"));
  for (std::string_view t : {"Some text here", "Audio Recording.wav", "Friday, March 7, 2025", "11:16 AM"})
    EXPECT_TRUE(has_text(audio, t)) << t;
  // Any WAV attachment qualifies, not only the first one, so the order of recovered attachments
  // does not matter here.
  const auto wav = std::find_if(audio.attachments.begin(), audio.attachments.end(),
                                [](const RecoveredAttachment& a) { return a.kind == "WAV"; });
  ASSERT_NE(wav, audio.attachments.end());
  EXPECT_EQ(wav->ext, "wav");

  const auto stub = parse_sample("joplin/note_with_audio_embedded/audio-test.onetoc2");
  EXPECT_TRUE(stub.is_toc);
  EXPECT_FALSE(stub.is_packaging);
  // This table-of-contents stub parses successfully but contains no text.
  EXPECT_TRUE(stub.text_objects.empty());

  // The truncated copy keeps its header, so it is read as far as it goes: nothing, quietly.
  const auto truncated = parse_sample("joplin/truncated/truncated.one");
  EXPECT_TRUE(truncated.text_objects.empty());
  EXPECT_TRUE(has_title(parse_sample("joplin/truncated/not-truncated.one"), "Test note"));
}

// Every real sample, for the checks that hold for all of them.
std::vector<fs::path> all_samples() {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable directory from throwing. The walk stops
  // at the first error and returns whatever was found so far.
  for (fs::recursive_directory_iterator it(kSamples, ec), end; !ec && it != end; it.increment(ec)) {
    const auto ext = it->path().extension();
    if (it->is_regular_file() && (ext == ".one" || ext == ".onetoc2")) found.push_back(it->path());
  }
  // Sorting gives a stable order, so failures are reported in the same sequence on every run.
  std::sort(found.begin(), found.end());
  return found;
}

// Searches the assembled page bodies only. Page titles are not examined.
bool page_has_line(const AssembledPages& a, std::string_view needle) {
  return std::any_of(a.pages.begin(), a.pages.end(),
                     [&](const Page& p) { return p.text.find(needle) != std::string::npos; });
}

TEST(Samples, HyperlinkFieldCodesBecomeAddressAndText) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  // Pages are built from the parsed text objects. Hyperlink field codes must come out as the
  // address in angle brackets, followed by the link text.
  const auto new_section = assemble_pages(parse_sample("onenote.rs/New Section 1.one").text_objects);
  EXPECT_TRUE(page_has_line(new_section, "et dolore <https://example.com> magna aliquyam erat"));
  const auto tutorial = assemble_pages(parse_sample("tika/testOneNote2.one").text_objects);
  EXPECT_TRUE(page_has_line(tutorial,
                            "<http://o15.officeredir.microsoft.com/r/rlidOneNote15Tutorial3?clid=1033> "
                            "Search notes instantly"));
  const auto todo = assemble_pages(parse_sample("joplin/checkboxes_and_unicode.one").text_objects);
  EXPECT_TRUE(page_has_line(todo,
                            "\u00AB\u00A0<https://joplinapp.org/fr/help/faq> FAQ | Joplin\u00A0[<https://"
                            "archive.wikiwix.com/cache/?url=https%3A%2F%2Fjoplinapp.org%2Ffr%2Fhelp%2Ffaq> "
                            "archive]"));

  // Across every sample, no assembled title or body may still contain the raw start of a hyperlink
  // field code.
  for (const fs::path& path : all_samples()) {
    const auto bytes = fixture::read_file(path);
    const auto parsed = parse_auto(fixture::view(bytes));
    ASSERT_TRUE(parsed) << path;
    for (const Page& page : assemble_pages(parsed->text_objects).pages) {
      for (const std::string* s : {&page.title, &page.text})
        EXPECT_EQ(s->find("\uFDDFHYPERLINK \""), std::string::npos) << path << ": " << *s;
    }
  }
}

TEST(Samples, OnlyTheCutCopyIsCutShort) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  for (const fs::path& path : all_samples()) {
    const auto bytes = fixture::read_file(path);
    const auto parsed = parse_auto(fixture::view(bytes));
    ASSERT_TRUE(parsed) << path;
    // The match is on file name only, so any file called truncated.one under the samples root gets
    // the cut-short expectations.
    if (path.filename() == "truncated.one") {
      ASSERT_TRUE(parsed->past_end);
      EXPECT_FALSE(parsed->past_end->whole);
      // size is the number of bytes actually given to the parser.
      EXPECT_EQ(parsed->past_end->size, 8000u);
      EXPECT_EQ(parsed->past_end->needed, 22528u);  // the header's expected length
    } else {
      // The streamed message is only built when the check fails, that is, when past_end is set, so
      // reading needed there is valid.
      EXPECT_FALSE(parsed->past_end) << path << " needs " << parsed->past_end->needed;
    }
  }
}

// Real files cut anywhere, not only between structures: each is either refused by the
// header tests or read and flagged as cut short. (A packaging file of 68 bytes, its header
// alone, reads as a whole empty file.)
TEST(Samples, CutCopiesAreFlaggedOrRefused) {
  PAGEFOLD_SKIP_WITHOUT_SAMPLES();
  // Each sample is paired with the lengths it is cut to. Every length must be shorter than the
  // whole file.
  const struct {
    std::string sample;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {"tika/testOneNote2016.one", {40, 1023, 1024, 1500, 4097, 9001, 14743}},
      {"tika/testOneNote2.one", {2000, 100'003, 217'564, 435'127}},
      {"joplin/checkboxes_and_unicode.one", {1025, 50'001, 152'231}},
      {"interop/Encryption.one", {3333, 16'000}},
      {"interop/Open Notebook.onetoc2", {1200, 9000}},
      {"joplin/note_with_audio_embedded/audio-test.onetoc2",
       {1100, 1150}},  // no declared length: only its walked structures tell
      {"tika/testOneNoteEmbeddedImage.one", {60, 67, 69, 70, 71, 500, 6527, 26'111, 31'053}},
      {"onenote.rs/New Section 1.one", {99, 33'052, 132'210, 219'335}},
      {"joplin/note_with_audio_embedded/Quick Notes.one", {1000, 290'673, 523'494}},
      {"interop/AlternativePackaging.onetoc2", {463, 1855}},
      {"joplin/truncated/not-truncated.one", {3105, 12'423, 14'477}},
  };
  for (const auto& c : cases) {
    const auto whole = fixture::read_file(kSamples / c.sample);
    for (const std::size_t length : c.lengths) {
      // A length equal to or beyond the file would not be a cut, so the test stops here instead of
      // testing a whole file.
      ASSERT_LT(length, whole.size()) << c.sample;
      // Parses only the leading length bytes of the file, as if the rest were missing.
      const auto cut = parse_auto(fixture::view(whole).first(length));
      // A refused prefix must fail with one of the two too-small errors. Any other error, such as
      // a format mismatch, fails the test.
      if (!cut) {
        EXPECT_TRUE(cut.error() == sentences::kStoreTooSmall || cut.error() == sentences::kPackagingTooSmall)
            << c.sample << " at " << length << ": " << cut.error();
        continue;
      }
      // A prefix that parses must be flagged as not whole. Its recorded size must equal the cut
      // length, and it must need more bytes than it was given.
      ASSERT_TRUE(cut->past_end) << c.sample << " at " << length;
      EXPECT_FALSE(cut->past_end->whole) << c.sample << " at " << length;
      EXPECT_EQ(cut->past_end->size, length);
      EXPECT_GT(cut->past_end->needed, length) << c.sample << " at " << length;
    }
  }
}

#undef SKIP_WITHOUT_SAMPLES

}  // namespace
}  // namespace pagefold
