#include "run/hyperlinks.hpp"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "links.hpp"
#include "outputs/console.hpp"
#include "outputs/html_export.hpp"
#include "pagefold/options.hpp"
#include "pagefold/run.hpp"
#include "pagefold/text/unicode.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

using fx::encoded_address;
using fx::link;

// An address as the rewriting writes it out: within "<...>", before visible text that
// does not spell it.
std::string written_out(std::string_view address) {
  return rewrite_hyperlinks(link(address) + "x", LinkForm::AddressAndText).value_or("(not a link)");
}

TEST(WrittenAddress, EncodesWhatCouldEndOrSplitTheForm) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"https://a.example/p?q=1#f", "https://a.example/p?q=1#f"},
      {"http://bank.example> <http://evil.example", "http://bank.example%3E%20%3Chttp://evil.example"},
      {"a\tb\x1b[2J\x7f", "a%09b%1B[2J%7F"},
      {"x\u00a0y\u2028z\u3000", "x%C2%A0y%E2%80%A8z%E3%80%80"},  // white space, as UTF-8 bytes
      {"\u202Egro.live\u2066", "%E2%80%AEgro.live%E2%81%A6"},    // bidirectional formatting
      {"\u0085", "%C2%85"},                                      // a C1 control
      {"caf\u00e9/\U0001F600", "caf\u00e9/\U0001F600"},          // other characters stay
      {"already%20encoded%3E", "already%20encoded%3E"},          // and so does %XX
      {"bad\xC3", "bad%C3"},                                     // an ill-formed sequence too
  };
  for (const Case& c : cases) EXPECT_EQ(written_out(c.in), "<" + c.out + "> x") << testing::PrintToString(c.in);
  EXPECT_EQ(written_out(""), "x");  // no address, nothing to write
}

// Every code point an address can hold on its own: encoded exactly when it could end or
// split the form (angle brackets, White_Space), when a terminal acts on it, or when it is a
// format character (General Category Cf); the text library checks those classes against
// the Unicode data. (A line break or another field's marker ends a field code's address.)
TEST(WrittenAddress, EncodesByCharacterClass) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char32_t c = 1; c < 0x110000; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == '\n' || c == '\r' || c == '"' || c == 0xFDDF) continue;
    std::string utf8;
    append_utf8(utf8, c);
    std::string encoded;
    for (const char b : utf8) {
      encoded += '%';
      encoded += kHex[static_cast<unsigned char>(b) >> 4];
      encoded += kHex[static_cast<unsigned char>(b) & 0xF];
    }
    const bool encode = c == '<' || c == '>' || is_white_space(c) || is_console_unsafe(c) || is_format_character(c);
    ASSERT_EQ(written_out("a" + utf8), "<a" + (encode ? encoded : utf8) + "> x") << std::hex << std::uint32_t{c};
  }
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each shape is the second object of a section whose first object opens the page "First",
// so a title that went missing would merge the object into that page.
struct Shape {
  std::string name;
  std::string text;
  std::optional<std::string> title;
  std::string page_title;  // the second page's, as every output shows it
  std::string page_text;
};

std::vector<Shape> shapes() {
  const std::string bank = "http://bank.example> <http://evil.example";
  return {
      // A title reads as its links show; the text holds their addresses, opening with the
      // whole title where it did not hold them already.
      {"title only a link", "body", link("http://title-only.example"), "http://title-only.example",
       "http://title-only.example\nbody"},
      {"title only a link, no text", "", link("http://title-only.example") + " \n", "http://title-only.example",
       "http://title-only.example"},
      {"title link with text", "body", link("http://a.example") + "Shown", "Shown", "<http://a.example> Shown\nbody"},
      {"title link whose address the text holds", "see " + link("http://a.example") + "it",
       link("http://a.example") + "Shown", "Shown", "see <http://a.example> it"},
      {"title link with an empty address", "body", link(""), "Untitled page", "body"},
      {"title address with controls", "body", link("http://a.example/\x1b]0;PWNED\x07"),
       "http://a.example/%1B]0;PWNED%07", "http://a.example/%1B]0;PWNED%07\nbody"},
      {"address as a prefix", link("http://a.com") + "http://a.com/page", "T", "T", "<http://a.com> http://a.com/page"},
      {"exact match", "go " + link("http://a.com") + "http://a.com", "T", "T", "go http://a.com"},
      {"address then white space", link("http://a.com") + "http://a.com\u00a0and on", "T", "T",
       "http://a.com\u00a0and on"},
      {"address then end of line", link("http://a.com") + "http://a.com\nnext", "T", "T", "http://a.com\nnext"},
      {"address then punctuation", link("http://a.com") + "http://a.com.", "T", "T", "<http://a.com> http://a.com."},
      {"address with > and a space", link(bank) + "my bank", "T", "T",
       "<http://bank.example%3E%20%3Chttp://evil.example> my bank"},
      {"visible text spelling out an address with a space", link(bank) + bank, "T", "T",
       "<http://bank.example%3E%20%3Chttp://evil.example> " + bank},
      {"address with a control character", link("http://a.example/\x0b\x1b[2J") + "x", "T", "T",
       "<http://a.example/%0B%1B[2J> x"},
      {"empty address", "[" + link("") + "no address]", "T", "T", "[no address]"},
  };
}

class LinkShapes : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pagefold-links-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A run of `section` with every output, in a folder of its own: s.one, r.json, notes.txt
  // and the notebook in html/.
  static CapturedRun run_with_every_output(const fx::ByteVec& section, const fs::path& dir) {
    fs::create_directories(dir);
    fx::write_file(dir / "s.one", fx::view(section));
    Config config;
    config.file_path = (dir / "s.one").string();
    config.report_path = (dir / "r.json").string();
    config.text_path = (dir / "notes.txt").string();
    config.export_dir = (dir / "html").string();
    return run_capturing(config);
  }

  // One run with every output, in a folder of its own.
  void expect_outputs(const Shape& shape, const fx::ByteVec& section, const fs::path& dir) {
    const CapturedRun run = run_with_every_output(section, dir);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    const auto report = nlohmann::json::parse(read(dir / "r.json"));
    ASSERT_EQ(report["pages"].size(), 2u) << report["pages"].dump();
    EXPECT_EQ(report["pages"][0]["text"], "Before");
    EXPECT_EQ(report["pages"][1]["title"], shape.page_title);
    EXPECT_EQ(report["pages"][1]["text"], shape.page_text);

    EXPECT_NE(run.out.find("    2. " + shape.page_title + "\n"), std::string::npos) << run.out;
    if (shape.page_text != shape.page_title) {
      std::string preview(take_scalars(shape.page_text, 60));
      std::replace(preview.begin(), preview.end(), '\n', ' ');
      EXPECT_NE(run.out.find("       " + preview + "\u2026\n"), std::string::npos) << run.out;
    }

    EXPECT_NE(read(dir / "notes.txt").find("# " + shape.page_title + "\n\n" + shape.page_text + "\n\n---"),
              std::string::npos);

    const std::string html = read(dir / "html" / ("2_" + page_slug(shape.page_title) + ".html"));
    EXPECT_NE(html.find("<h1>" + html_escape(shape.page_title) + "</h1>\n"), std::string::npos) << html;
    EXPECT_NE(html.find("<p>" + html_escape(shape.page_text) + "</p>\n"), std::string::npos) << html;
    EXPECT_NE(read(dir / "html" / "index.html").find(">" + html_escape(shape.page_title) + "</a></li>"),
              std::string::npos);
  }

  fs::path root_;
};

// The report, the console's page list and preview, the plain-text notes and the HTML
// notebook all show the same title and text.
TEST_F(LinkShapes, EveryOutputKeepsTheLinkInBothLayouts) {
  int n = 0;
  for (const Shape& shape : shapes()) {
    const std::vector<fx::TextSpec> texts{{"Before", std::string("First")}, {shape.text, shape.title}};
    {
      SCOPED_TRACE(shape.name + " (revision store)");
      expect_outputs(shape, fx::revision_store_with_texts(texts), root_ / std::to_string(++n));
    }
    {
      SCOPED_TRACE(shape.name + " (packaging)");
      expect_outputs(shape, fx::packaging_with(texts), root_ / std::to_string(++n));
    }
  }
}

// A real page whose title is a link: its cached title is the link, and its first text, the
// title's own paragraph, holds the same link, then the page's text follows. The title, the
// console's list, the index and the page file's name read as the link showed; the text
// already holds the address, so it stays as it was.
TEST_F(LinkShapes, ATitleThatIsALinkReadsAsItShowed) {
  const std::string address = "https://zh.wikipedia.org/zh-hans/%E9%A3%8E%E6%99%AF";
  const std::vector<fx::TextSpec> texts{{"", link(address) + "wikipedia link"},
                                        {link(address) + "wikipedia link", std::nullopt},
                                        {"What the page says.", std::nullopt}};
  const std::string text = "<" + address + "> wikipedia link\nWhat the page says.";
  int n = 0;
  for (const bool packaging : {false, true}) {
    SCOPED_TRACE(packaging ? "packaging" : "revision store");
    const fs::path dir = root_ / std::to_string(++n);
    const CapturedRun run =
        run_with_every_output(packaging ? fx::packaging_with(texts) : fx::revision_store_with_texts(texts), dir);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto report = nlohmann::json::parse(read(dir / "r.json"));
    ASSERT_EQ(report["pages"].size(), 1u);
    EXPECT_EQ(report["pages"][0]["title"], "wikipedia link");
    EXPECT_EQ(report["pages"][0]["text"], text);
    EXPECT_NE(run.out.find("\n    1. wikipedia link\n"), std::string::npos) << run.out;
    EXPECT_NE(read(dir / "notes.txt").find("# wikipedia link\n\n" + text + "\n\n---"), std::string::npos);
    EXPECT_NE(read(dir / "html" / "index.html").find("<li><a href=\"1_wikipedia_link.html\">wikipedia link</a></li>\n"),
              std::string::npos);
    EXPECT_NE(read(dir / "html" / "1_wikipedia_link.html").find("<h1>wikipedia link</h1>\n"), std::string::npos);
  }
}

// ---- every address, wherever its link stands, reaches every output ---------------------

struct AddressShape {
  std::string name, address;
};

const AddressShape kAddressShapes[] = {
    {"plain", "http://x.example/page"},
    {"brackets and spaces", "http://bank.example> <http://evil.example/a b"},
    {"only white space", " \u00a0"},
    {"controls", "http://x.example/\x1b]0;T\x07\x7f\u0085\t"},
    {"bidi controls and separators", "http://x.example/\u202Eexe.gpj\u200F\u061C\u2066\u2028"},
    {"format characters", "http://x.example/\u200B\uFEFF\u00AD\U000E0041"},
    {"non-ASCII", "http://b\u00fccher.example/caf\u00e9/\U0001F600"},
    {"lone surrogate", "http://x.example/\xED\xA0\x80/"},  // see as_read
    {"already encoded", "http://x.example/a%20b%3E"},
    {"longer than a title", "http://long.example/" + std::string(130, 'p')},
};

struct VisibleShape {
  std::string name;
  std::string (*make)(const std::string& address);
};

const VisibleShape kVisibleShapes[] = {
    {"none", [](const std::string&) { return std::string(); }},
    {"the address", [](const std::string& a) { return a; }},
    {"a prefix of it", [](const std::string& a) { return std::string(take_scalars(a, count_scalars(a) / 2)); }},
    {"longer", [](const std::string& a) { return a + "/more"; }},
    {"the address, then a word", [](const std::string& a) { return a + " and on"; }},
    {"the address, then a full stop", [](const std::string& a) { return a + "."; }},
    {"something else", [](const std::string&) { return std::string("Click here"); }},
    {"with controls", [](const std::string&) { return std::string("Cl\x01ick\x1b[2J here\x07"); }},
    {"white space", [](const std::string&) { return std::string(" \t "); }},
};

// Where the link stands in its text: the text, and every address stored in it.
struct Placed {
  std::string text;
  std::vector<std::string> addresses;
};

struct Placement {
  std::string name;
  Placed (*make)(const std::string& address, const std::string& visible);
};

const Placement kPlacements[] = {
    {"alone",
     [](const std::string& a, const std::string& v) {
       return Placed{link(a) + v, {a}};
     }},
    {"line start",
     [](const std::string& a, const std::string& v) {
       return Placed{link(a) + v + " then on", {a}};
     }},
    {"middle",
     [](const std::string& a, const std::string& v) {
       return Placed{"see " + link(a) + v + " then", {a}};
     }},
    {"line end",
     [](const std::string& a, const std::string& v) {
       return Placed{"see " + link(a) + v, {a}};
     }},
    {"another link after it",
     [](const std::string& a, const std::string& v) {
       return Placed{link(a) + v + link(a + "/deeper") + "next", {a, a + "/deeper"}};
     }},
    {"twice on a line",
     [](const std::string& a, const std::string& v) {
       return Placed{link(a) + v + " or " + link(a) + v, {a}};
     }},
    {"second line",
     [](const std::string& a, const std::string& v) {
       return Placed{"first line\n" + link(a) + v, {a}};
     }},
};

enum class Position { Title, Body, UntitledFirst };

struct LinkCase {
  std::string name;
  Position position;
  Placed placed;
  std::string visible;
};

// A stored text as the readers give it back: a lone surrogate (see fixture::utf16le) is
// read as U+FFFD.
std::string as_read(std::string s) {
  for (std::size_t at; (at = s.find("\xED\xA0\x80")) != std::string::npos;) s.replace(at, 3, "\uFFFD");
  return s;
}

fx::TextSpec fixture_text_of(const LinkCase& c) {
  switch (c.position) {
    case Position::Title: return {"body", c.placed.text};
    case Position::Body: return {c.placed.text, std::string("T")};
    case Position::UntitledFirst: break;
  }
  return {c.placed.text, std::nullopt};
}

std::string right_aligned(std::uint64_t n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, ' ') + s;
}

// The outputs of one run with every output asked for.
struct RunOutputs {
  std::string console, notes, index;
  nlohmann::json report;
  fs::path html;
};

// One page of the run: the report's title and text, each shown whole where it is shown at
// all, and every address of the case's links, written out, in the text.
void expect_link_kept(const LinkCase& c, const RunOutputs& o, std::size_t page_number) {
  SCOPED_TRACE(c.name);
  ASSERT_LT(page_number, o.report["pages"].size() + 1);
  const auto& page = o.report["pages"][page_number - 1];
  const std::string title = page["title"], text = page["text"];
  EXPECT_EQ(title.find('\n'), std::string::npos);
  EXPECT_LE(count_scalars(title), 120u);

  const std::string title_line = "  " + right_aligned(page_number) + ". " + console_safe(title) + "\n";
  std::string console_line = title_line;
  std::string preview(take_scalars(text, 60));
  std::replace(preview.begin(), preview.end(), '\n', ' ');
  if (!trim_white(preview).empty() && trim_white(preview) != trim_white(title)) {
    console_line += "       " + console_safe(preview) + "\u2026\n";
  }
  EXPECT_NE(o.console.find(console_line), std::string::npos) << o.console;
  EXPECT_NE(o.notes.find("# " + title + "\n\n" + text + "\n\n---\n\n"), std::string::npos);
  const std::string file = std::to_string(page_number) + "_" + page_slug(title) + ".html";
  EXPECT_NE(o.index.find("<li><a href=\"" + html_escape(file) + "\">" + html_escape(title) + "</a></li>"),
            std::string::npos);
  const std::string html = read(o.html / file);
  EXPECT_NE(html.find("<h1>" + html_escape(title) + "</h1>\n"), std::string::npos);
  std::size_t paragraphs = 0;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t cut = std::min(text.find("\n\n", from), text.size());
    const std::string piece = text.substr(from, cut - from);
    if (!is_blank(piece)) {
      ++paragraphs;
      EXPECT_NE(html.find("<p>" + html_escape(piece) + "</p>\n"), std::string::npos) << piece;
    }
    from = cut + 2;
  }
  EXPECT_GE(paragraphs, 1u);

  for (const std::string& address : c.placed.addresses) {
    const std::string written = encoded_address(as_read(address));
    SCOPED_TRACE("address " + testing::PrintToString(written));
    ASSERT_EQ(console_safe(written), written);  // shown as it is wherever it is shown
    // Wherever the link stood, its address is in the page's text; a title reads only as
    // its links showed, never with an address in brackets.
    EXPECT_NE(text.find(written), std::string::npos)
        << "title " << testing::PrintToString(title) << "\ntext " << testing::PrintToString(text);
    EXPECT_EQ(title.find("<" + written + ">"), std::string::npos) << testing::PrintToString(title);
    EXPECT_NE(o.notes.find(written), std::string::npos);
    EXPECT_NE(html.find(html_escape(written)), std::string::npos);
  }
  // The visible text stays too, whatever the link around it.
  const std::string visible = normalise_text(as_read(c.visible));
  if (!visible.empty()) {
    EXPECT_TRUE(title.find(visible) != std::string::npos || text.find(visible) != std::string::npos)
        << testing::PrintToString(visible) << " in " << testing::PrintToString(title) << " / "
        << testing::PrintToString(text);
  }
}

// The cross product of where the link stands (a title, body text, or the text of an
// untitled first object, which also gives its page's title), where in its text, what it
// shows and what its address holds, in both layouts. Each section holds one untitled first
// object and two titled ones, so the console lists every page.
TEST_F(LinkShapes, EveryAddressReachesEveryOutputWhereverItsLinkStands) {
  std::vector<LinkCase> untitled_first, titled;
  for (const AddressShape& address : kAddressShapes) {
    for (const VisibleShape& visible : kVisibleShapes) {
      for (const Placement& placement : kPlacements) {
        const std::string visible_text = visible.make(address.address);
        const Placed placed = placement.make(address.address, visible_text);
        const std::string name = "address " + address.name + ", visible text " + visible.name + ", " + placement.name;
        untitled_first.push_back({name + ", untitled first text", Position::UntitledFirst, placed, visible_text});
        titled.push_back({name + ", in a title", Position::Title, placed, visible_text});
        titled.push_back({name + ", in body text", Position::Body, placed, visible_text});
      }
    }
  }
  int n = 0;
  for (const bool packaging : {false, true}) {
    for (std::size_t i = 0; i < untitled_first.size(); ++i) {
      const std::vector<const LinkCase*> cases{&untitled_first[i], &titled[2 * i], &titled[2 * i + 1]};
      std::vector<fx::TextSpec> texts;
      for (const LinkCase* c : cases) texts.push_back(fixture_text_of(*c));
      const fs::path dir = root_ / std::to_string(++n);
      const CapturedRun run =
          run_with_every_output(packaging ? fx::packaging_with(texts) : fx::revision_store_with_texts(texts), dir);
      ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
      const RunOutputs outputs{run.out, read(dir / "notes.txt"), read(dir / "html" / "index.html"),
                               nlohmann::json::parse(read(dir / "r.json")), dir / "html"};
      ASSERT_EQ(outputs.report["pages"].size(), cases.size()) << outputs.report["pages"].dump();
      SCOPED_TRACE(packaging ? "packaging" : "revision store");
      for (std::size_t page = 0; page < cases.size(); ++page) expect_link_kept(*cases[page], outputs, page + 1);
      if (HasFailure()) return;  // one failing section says enough
      fs::remove_all(dir);
    }
  }
}

}  // namespace
}  // namespace pagefold
