#include "run/pages.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "links.hpp"
#include "pagefold/testing/xorshift.hpp"
#include "pagefold/text/unicode.hpp"
#include "run/hyperlinks.hpp"

namespace pagefold {
namespace {

TEST(NormaliseText, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   \n\t \n", ""},
      {"a\r\nb", "a\n\nb"},             // CR LF is two line breaks
      {"a\n\n\nb", "a\n\nb"},           // a run of blank lines becomes one
      {"a\n \t\n\u3000\nb", "a\n\nb"},  // white-space-only lines are blank
      {"a\vb\rc", "a\nb\nc"},
      {"a\x01"
       "b\x1f"
       "c",
       "a b c"},
      {std::string("a\0b", 3), "a b"},
      {"a\tb\fc", "a\tb\fc"},  // tab and form feed stay
      {"a\n\t\nb", "a\n\nb"},  // a line of only a tab is blank
      {"  lead\n  indented  \nend  ", "lead\n  indented\nend"},
      {"x\u00a0\u2003\ny", "x\ny"},  // trailing Unicode white space goes
      {"\x7f"
       "caf\u00e9 \U0001F600",
       "\x7f"
       "caf\u00e9 \U0001F600"},
      {"\n\nfirst\n", "first"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_text(c.in), c.out) << testing::PrintToString(c.in);
}

// normalise_text as its steps read, one after the other, each into a new string.
std::string reference_normalise(std::string_view text) {
  std::string mapped(text);
  for (char& ch : mapped) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x0A || c == 0x0B || c == 0x0D)
      ch = '\n';
    else if (c <= 0x08 || (c >= 0x0E && c <= 0x1F))
      ch = ' ';
  }
  std::vector<std::string_view> lines;
  for (std::string_view rest = mapped; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    lines.push_back(trim_white_end(rest.substr(0, nl)));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  std::string out;
  std::size_t blank_run = 0;
  for (const std::string_view line : lines) {
    if (!is_blank(line)) {
      out += line;
      out += '\n';
      blank_run = 0;
    } else if (blank_run++ == 0) {
      out += '\n';
    }
  }
  return std::string(trim_white(out));
}

// Texts made of pieces that each step treats differently, normalised where they lie: the
// result is the same as building it step by step.
TEST(NormaliseText, InPlaceMatchesTheStepsOneByOne) {
  const std::string_view pieces[] = {"a",      "word", " ",    "\t",     "\n",          "\r",
                                     "\v",     "\f",   "\x01", "\x1f",   "\u3000",      "\u00a0",
                                     "\u00e9", "\xc2", "\x80", "\n\n\n", "twelve bytes"};
  fixture::XorShift64 next(0x2545F4914F6CDD1Dull);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::uint64_t n = next() % 16; n > 0; --n) text += pieces[next() % std::size(pieces)];
    ASSERT_EQ(normalise_text(text), reference_normalise(text)) << testing::PrintToString(text);
  }
}

TEST(FirstLine, Cases) {
  const std::string s120(120, 'a');
  const std::string s121 = std::string(117, 'b') + "cdef";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "Untitled page"},
      {" \t \n second", "Untitled page"},
      {"  Title  \nrest", "Title"},
      {"Title\r\nrest", "Title"},
      {s120, s120},
      {s121, std::string(117, 'b') + "\u2026"},
      // Characters, not bytes: 121 two-byte characters are cut after 117 of them.
      {[] {
         std::string s;
         for (int i = 0; i < 121; ++i) s += "\u00e9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 117; ++i) s += "\u00e9";
         return s + "\u2026";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(first_line(c.in), c.out) << c.in;
}

TextObject untitled(std::string text, bool read_only = false) { return {std::move(text), std::nullopt, read_only}; }
TextObject titled(std::string text, std::string title, bool read_only = false) {
  return {std::move(text), std::move(title), read_only};
}

TEST(AssemblePages, BlankUntitledObjectsGiveNothing) {
  const std::vector<TextObject> objects{untitled(" "), untitled("\n\t"), untitled("\x01")};
  const AssembledPages a = assemble_pages(objects);
  EXPECT_TRUE(a.pages.empty());
  EXPECT_EQ(a.recovered_char_count, 0u);
}

TEST(AssemblePages, UntitledTextJoinsThePageBefore) {
  const std::vector<TextObject> objects{untitled("Hello"), untitled("World")};
  const AssembledPages a = assemble_pages(objects);
  ASSERT_EQ(a.pages.size(), 1u);
  EXPECT_EQ(a.pages[0].index, 1u);
  EXPECT_EQ(a.pages[0].title, "Hello");
  EXPECT_EQ(a.pages[0].text, "Hello\nWorld");
  EXPECT_EQ(a.recovered_char_count, 11u);
}

TEST(AssemblePages, TitledObjectsOpenPages) {
  const std::vector<TextObject> objects{untitled("x"), titled("y", "T"), untitled("z"), titled("", "Empty"),
                                        untitled("after empty")};
  const AssembledPages a = assemble_pages(objects);
  ASSERT_EQ(a.pages.size(), 3u);
  EXPECT_EQ(a.pages[0].title, "x");
  EXPECT_EQ(a.pages[0].text, "x");
  EXPECT_EQ(a.pages[1].index, 2u);
  EXPECT_EQ(a.pages[1].title, "T");
  EXPECT_EQ(a.pages[1].text, "y\nz");
  EXPECT_EQ(a.pages[2].index, 3u);
  EXPECT_EQ(a.pages[2].title, "Empty");
  EXPECT_EQ(a.pages[2].text, "after empty");  // no leading line feed onto an empty text
}

TEST(AssemblePages, BlankTextTakesTheTitleAndCounts) {
  const std::vector<TextObject> objects{titled(" \n ", "  My   title\nsecond line")};
  const AssembledPages a = assemble_pages(objects);
  ASSERT_EQ(a.pages.size(), 1u);
  EXPECT_EQ(a.pages[0].title, "My   title");
  EXPECT_EQ(a.pages[0].text, "My   title");
  EXPECT_EQ(a.recovered_char_count, 10u);
}

TEST(AssemblePages, TitleThatNormalisesToNothingIsUntitled) {
  const std::vector<TextObject> objects{titled("first", "Page"), titled("more", "\x01\x02 ")};
  const AssembledPages a = assemble_pages(objects);
  ASSERT_EQ(a.pages.size(), 1u);
  EXPECT_EQ(a.pages[0].text, "first\nmore");
}

TEST(AssemblePages, LongTitleIsCut) {
  const std::vector<TextObject> objects{titled("t", std::string(121, 'q'))};
  const AssembledPages a = assemble_pages(objects);
  ASSERT_EQ(a.pages.size(), 1u);
  EXPECT_EQ(a.pages[0].title, std::string(117, 'q') + "\u2026");
}

TEST(AssemblePages, ReadOnlyIsALogicalOr) {
  const std::vector<TextObject> objects{titled("a", "RO", true), untitled("b", false), titled("c", "Plain"),
                                        untitled("d", true), untitled("e", false)};
  const AssembledPages a = assemble_pages(objects);
  ASSERT_EQ(a.pages.size(), 2u);
  EXPECT_TRUE(a.pages[0].read_only);
  EXPECT_TRUE(a.pages[1].read_only);
  EXPECT_EQ(a.pages[1].text, "c\nd\ne");
}

TEST(AssemblePages, CountsScalarValuesNotBytes) {
  const std::vector<TextObject> objects{untitled("\U0001F600\u00e9a")};
  EXPECT_EQ(assemble_pages(objects).recovered_char_count, 3u);
}

// OneNote's hyperlink: U+FDDF, HYPERLINK "address", then the visible text.
#define LINK(address) "\uFDDFHYPERLINK \"" address "\""

TEST(AssemblePages, HyperlinkFieldCodesInPageText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"see " LINK("https://a.example/x") "the docs, then go on", "see <https://a.example/x> the docs, then go on"},
      {"site: " LINK("https://a.example/") "https://a.example/", "site: https://a.example/"},
      // The address is left out only where the visible text spells it out as a whole word.
      {LINK("https://a.example") "https://a.example/more and on", "<https://a.example> https://a.example/more and on"},
      {LINK("https://a") "https://a\x01x", "<https://a> https://a x"},
      {LINK("https://a") "https://a" LINK("https://b") "https://b\tc", "<https://a> https://ahttps://b\tc"},
      {"dangling " LINK("mailto:x@a.example"), "dangling <mailto:x@a.example>"},
      {LINK("https://a.example") " spaced", "<https://a.example> spaced"},
      {"[" LINK("https://a") "a] [" LINK("https://b") "b]", "[<https://a> a] [<https://b> b]"},
      {LINK("") "no address", "no address"},
      // Any other shape stays exactly as it was.
      {"open "
       "\uFDDFHYPERLINK \"https://a.example/x no end",
       "open \uFDDFHYPERLINK \"https://a.example/x no end"},
      {"\uFDDFHYPERLINK \"https://a\nexample\"x", "\uFDDFHYPERLINK \"https://a\nexample\"x"},
      {"\uFDDFPAGEREF \"x\"text", "\uFDDFPAGEREF \"x\"text"},
      {"\uFDDFhyperlink \"x\"text", "\uFDDFhyperlink \"x\"text"},
      {"\uFDDFHYPERLINK x", "\uFDDFHYPERLINK x"},
      {"\uFDDF", "\uFDDF"},
      {"\uFDDFHYPERLINK \"a " LINK("https://b") "b", "\uFDDFHYPERLINK \"a <https://b> b"},
  };
  for (const Case& c : cases) {
    const std::vector<TextObject> objects{titled(c.in, "T")};
    const AssembledPages a = assemble_pages(objects);
    ASSERT_EQ(a.pages.size(), 1u);
    EXPECT_EQ(a.pages[0].text, c.out) << testing::PrintToString(c.in);
  }
}

// A title reads as its links show: a link's visible text, or its address alone where it
// shows nothing on its line. The page's text holds every address: where it does not hold
// one already, it opens with the title's whole form, links written out as in page text
// (an address alone where the link shows nothing).
TEST(AssemblePages, TitlesReadAsTheirLinksShow) {
  const std::vector<TextObject> cached{titled("body", LINK("https://zh.wikipedia.org/wiki/X") "wikipedia link")};
  const AssembledPages c = assemble_pages(cached);
  ASSERT_EQ(c.pages.size(), 1u);
  EXPECT_EQ(c.pages[0].title, "wikipedia link");
  EXPECT_EQ(c.pages[0].text, "<https://zh.wikipedia.org/wiki/X> wikipedia link\nbody");

  // A title taken from the text reads the same way; the text holds the address already.
  const std::vector<TextObject> from_text{untitled(LINK("https://a.example") "Visible\nmore")};
  const AssembledPages a = assemble_pages(from_text);
  ASSERT_EQ(a.pages.size(), 1u);
  EXPECT_EQ(a.pages[0].title, "Visible");
  EXPECT_EQ(a.pages[0].text, "<https://a.example> Visible\nmore");
  const std::vector<TextObject> only_a_link{untitled(LINK("https://a.example"))};
  const AssembledPages b = assemble_pages(only_a_link);
  ASSERT_EQ(b.pages.size(), 1u);
  EXPECT_EQ(b.pages[0].title, "https://a.example");
  EXPECT_EQ(b.pages[0].text, "<https://a.example>");

  struct Case {
    std::string title, page_title, opening;  // `opening`: what the text "body" gets in front
  };
  const Case cases[] = {
      {LINK("https://a.example"), "https://a.example", "https://a.example"},
      {"Notes: " LINK("https://a.example") " \x01", "Notes: https://a.example", "Notes: https://a.example"},
      {LINK("https://a") LINK("https://b") "b", "https://a b", "https://a <https://b> b"},
      {LINK("https://a") "\nsecond line", "https://a", "https://a\nsecond line"},
      {LINK("https://a b") "\u00a0", "https://a%20b", "https://a%20b"},
      {LINK("https://a") "https://a and on", "https://a and on", "https://a and on"},
      {LINK("https://a\u200b") "https://a\u200b", "https://a\u200b", "<https://a%E2%80%8B> https://a\u200b"},
      {"See " LINK("https://a") "the site", "See the site", "See <https://a> the site"},
      {LINK(""), "Untitled page", ""},
  };
  for (const Case& k : cases) {
    const std::vector<TextObject> objects{titled("first", "Page"), titled("body", k.title)};
    const AssembledPages pages = assemble_pages(objects);
    ASSERT_EQ(pages.pages.size(), 2u) << testing::PrintToString(k.title);
    EXPECT_EQ(pages.pages[1].title, k.page_title) << testing::PrintToString(k.title);
    EXPECT_EQ(pages.pages[1].text, k.opening.empty() ? "body" : k.opening + "\nbody")
        << testing::PrintToString(k.title);
  }

  const std::vector<TextObject> malformed{titled("body", "\uFDDFHYPERLINK \"open")};
  EXPECT_EQ(assemble_pages(malformed).pages.at(0).title, "\uFDDFHYPERLINK \"open");
}

// Whether the text holds a title's addresses is decided on the whole page, untitled text
// joined to it included; the cut of a title to its first line and 120 characters changes
// nothing of that.
TEST(AssemblePages, ATitlesAddressesGoToItsPageText) {
  const auto link = [](const std::string& address) { return "\uFDDFHYPERLINK \"" + address + "\""; };
  const std::string long_address = "https://a.example/" + std::string(110, 'p');
  const std::string words(120, 'w');
  struct Case {
    std::string name;
    std::vector<TextObject> objects;
    std::string page_title, page_text;
  };
  const Case cases[] = {
      {"long address", {titled("body", link(long_address) + "Shown")}, "Shown", "<" + long_address + "> Shown\nbody"},
      {"no text", {titled("", link(long_address) + "Shown")}, "Shown", "<" + long_address + "> Shown"},
      {"link on the second line",
       {titled("body", "First line\nsee " LINK("https://b") "here")},
       "First line",
       "First line\nsee <https://b> here\nbody"},
      {"link alone at a line's end",
       {titled("body", "First " LINK("https://b") "\nsecond line")},
       "First https://b",
       "First https://b\nsecond line\nbody"},
      {"visible text cut",
       {titled("body", link("https://b") + "B " + words + "xyz")},
       std::string(take_scalars("B " + words, 117)) + "\u2026",
       "<https://b> B " + words + "xyz\nbody"},
      {"its own text holds the address",
       {titled("see " LINK("https://b") "this", link("https://b") + "Shown")},
       "Shown",
       "see <https://b> this"},
      {"untitled text after it holds the address",
       {titled("", link("https://b") + "Shown"), untitled(link("https://b") + "Shown"), untitled("body")},
       "Shown",
       "<https://b> Shown\nbody"},
      {"only some addresses held",
       {titled("", link("https://a") + "A " + link("https://b") + "B"), untitled(link("https://b") + "B")},
       "A B",
       "<https://a> A <https://b> B\n<https://b> B"},
      {"held only by the next page",
       {titled("body", link("https://b") + "Shown"), titled(link("https://b") + "x", "Next")},
       "Shown",
       "<https://b> Shown\nbody"},
  };
  for (const Case& c : cases) {
    const AssembledPages pages = assemble_pages(c.objects);
    ASSERT_GE(pages.pages.size(), 1u) << c.name;
    EXPECT_EQ(pages.pages[0].title, c.page_title) << c.name;
    EXPECT_EQ(pages.pages[0].text, c.page_text) << c.name;
  }
}

// Texts and titles strung together from links and what may stand around them (words,
// white space, line breaks, controls, broken and other field codes, stray quotes): every
// address stays, written out, in its page's text, wherever its link stood.
TEST(AssemblePages, EveryLinkAddressStaysWhateverSurroundsIt) {
  const std::string addresses[] = {"https://a.example/x",
                                   "https://a.example/x/deeper",
                                   "https://a.example/" + std::string(125, 'p'),
                                   "a b<c>",
                                   " ",
                                   "x\u200b\u202e\x1b\u2028y",
                                   "caf\u00e9"};
  const std::string pieces[] = {"word",
                                " ",
                                "\t",
                                "\n",
                                "\x01",
                                "\x1b[2J",
                                "\u00a0",
                                "\"",
                                "\uFDDF",
                                "\uFDDFPAGEREF \"p\"x",
                                "\uFDDFHYPERLINK \"open",
                                "\uFDDFHYPERLINK \"\"",
                                ".",
                                std::string(40, 'w')};
  fixture::XorShift64 next(0x5DEECE66Dull);
  // One text and the addresses of the links put in it.
  const auto make = [&](std::vector<std::string>& linked) {
    std::string text;
    for (std::uint64_t n = 1 + next() % 10; n > 0; --n) {
      if (next() % 3 == 0) {
        const std::string& a = addresses[next() % std::size(addresses)];
        text += "\uFDDFHYPERLINK \"" + a + "\"";
        if (next() % 2 == 0) text += a;  // the visible text spells it, or begins to
        linked.push_back(a);
      } else {
        text += pieces[next() % std::size(pieces)];
      }
    }
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> in_title, in_text;
    std::string title = make(in_title);
    const std::string& a = addresses[next() % std::size(addresses)];
    title += "\uFDDFHYPERLINK \"" + a + "\"";  // so the title always opens its page
    in_title.push_back(a);
    const std::string text = make(in_text);
    const bool untitled_first = next() % 4 == 0;
    const std::vector<TextObject> objects{untitled_first ? untitled(title + "\n" + text) : titled(text, title)};
    const AssembledPages pages = assemble_pages(objects);
    ASSERT_EQ(pages.pages.size(), 1u) << testing::PrintToString(title) << testing::PrintToString(text);
    const Page& page = pages.pages[0];
    ASSERT_LE(count_scalars(page.title), 120u);
    ASSERT_EQ(page.title.find('\n'), std::string::npos);
    for (const std::string& address : in_title) {
      ASSERT_NE(page.text.find(fixture::encoded_address(address)), std::string::npos)
          << testing::PrintToString(title) << " / " << testing::PrintToString(text) << " -> "
          << testing::PrintToString(page.title) << " / " << testing::PrintToString(page.text);
    }
    for (const std::string& address : in_text) {
      ASSERT_NE(page.text.find(fixture::encoded_address(address)), std::string::npos)
          << testing::PrintToString(text) << " -> " << testing::PrintToString(page.text);
    }
  }
}

#undef LINK

// A page made of many pieces takes its text's memory once: a text grown piece by piece
// would, at its last doubling, hold the old buffer and one twice as large at once. Measured
// as resident memory in a child process, the only place a whole process's peak is its own.
TEST(AssemblePages, APageOfManyPiecesHoldsItsTextOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow and quarantine are resident memory too";
#endif
  constexpr std::size_t kPiece = 4096;
  constexpr std::size_t kPieces = 24 * 1024;  // 96 MiB of text
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TextObjectList objects;
    objects.push_back({"first", "Title", false});
    const std::string piece(kPiece - 1, 'x');
    for (std::size_t i = 0; i < kPieces; ++i) objects.push_back({piece, std::nullopt, false});
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const AssembledPages pages = assemble_pages(std::move(objects));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const std::size_t text = pages.pages.at(0).text.size();
    const auto grown = static_cast<std::size_t>(after.ru_maxrss - before.ru_maxrss) * 1024;
    std::fprintf(stderr, "text %zu bytes, peak grew by %zu bytes\n", text, grown);
    // The text once, and room for the allocator's own bookkeeping.
    ::_exit(text >= kPieces * kPiece && grown <= text + text / 8 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the figures above";
}

}  // namespace
}  // namespace pagefold
