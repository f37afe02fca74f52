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

#include "outputs/html_export.hpp"
#include "pagefold/options.hpp"
#include "pagefold/run.hpp"
#include "pagefold/text/unicode.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

namespace fs = std::filesystem;
namespace fx = fixture;

// OneNote's hyperlink: U+FDDF, HYPERLINK "address", then the visible text.
std::string link(std::string_view address) { return "\uFDDFHYPERLINK \"" + std::string(address) + "\""; }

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
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(written_address(c.in), c.out) << testing::PrintToString(c.in);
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
      {"title only a link", "body", link("http://title-only.example"), "http://title-only.example", "body"},
      {"title only a link, no text", "", link("http://title-only.example") + " \n", "http://title-only.example",
       "http://title-only.example"},
      {"title link with text", "body", link("http://a.example") + "Shown", "Shown", "body"},
      {"title link with an empty address", "body", link(""), "Untitled page", "body"},
      {"title address with controls", "body", link("http://a.example/\x1b]0;PWNED\x07"),
       "http://a.example/%1B]0;PWNED%07", "body"},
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

  // One run with every output, in a folder of its own.
  void expect_outputs(const Shape& shape, const fx::ByteVec& section, const fs::path& dir) {
    fs::create_directories(dir);
    fx::write_file(dir / "s.one", fx::view(section));
    Config config;
    config.file_path = (dir / "s.one").string();
    config.report_path = (dir / "r.json").string();
    config.text_path = (dir / "notes.txt").string();
    config.export_dir = (dir / "html").string();
    std::ostringstream out, err;
    ASSERT_EQ(run_with_config_writing(config, out, err), 0) << out.str() << err.str();

    const auto report = nlohmann::json::parse(read(dir / "r.json"));
    ASSERT_EQ(report["pages"].size(), 2u) << report["pages"].dump();
    EXPECT_EQ(report["pages"][0]["text"], "Before");
    EXPECT_EQ(report["pages"][1]["title"], shape.page_title);
    EXPECT_EQ(report["pages"][1]["text"], shape.page_text);

    EXPECT_NE(out.str().find("    2. " + shape.page_title + "\n"), std::string::npos) << out.str();
    if (shape.page_text != shape.page_title) {
      std::string preview(take_scalars(shape.page_text, 60));
      std::replace(preview.begin(), preview.end(), '\n', ' ');
      EXPECT_NE(out.str().find("       " + preview + "\u2026\n"), std::string::npos) << out.str();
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

}  // namespace
}  // namespace pagefold
