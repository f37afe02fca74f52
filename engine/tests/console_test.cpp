#include "outputs/console.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "pagefold/text/unicode.hpp"

namespace pagefold {
namespace {

TEST(ConsoleSafe, ReplacesWhatATerminalWouldActOn) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\uFFFD";
  const Case cases[] = {
      {"plain ASCII ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./", "plain ASCII ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"},
      // Every C0 control: a title change, a screen clear, a bell, overwriting and a line of
      // its own are all shown, never done.
      {"x\x1B]0;PWNED\x1B\\\x1B[2J.one", "x" + r + "]0;PWNED" + r + "\\" + r + "[2J.one"},
      {std::string("nul\0bel\a bs\b cr\r", 16), "nul" + r + "bel" + r + " bs" + r + " cr" + r},
      {"tab\tlf\nvt\x0B ff\x0C so\x0E us\x1F", "tab" + r + "lf" + r + "vt" + r + " ff" + r + " so" + r + " us" + r},
      {"\x01\x1F \x20", r + r + "  "},
      {"caf\u00e9 \u2014 \u2026 \U0001F600 \u00A0\u00FF", "caf\u00e9 \u2014 \u2026 \U0001F600 \u00A0\u00FF"},
      {"del\x7F", "del" + r},
      {"\u0080\u0085\u009B[2J\u009F", r + r + r + "[2J" + r},
      {"\u202A\u202B\u202C\u202D\u202E", r + r + r + r + r},
      {"\u2066\u2067\u2068\u2069", r + r + r + r},
      {"\u200E\u200F\u061C \u2028\u2029", r + r + r + " " + r + r},
      // Their neighbours, and other invisible characters, stay.
      {"\u2027\u202F\u2065\u206A\u200D\u061B\u061D\u200B\uFEFF",
       "\u2027\u202F\u2065\u206A\u200D\u061B\u061D\u200B\uFEFF"},
      // A raw C1 byte is ill-formed UTF-8, and to a terminal that is not reading UTF-8 a
      // control character all the same.
      {"raw \x9B"
       "2J and \xC3( and \xE2\x80",
       "raw " + r + "2J and " + r + "( and " + r},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(console_safe(c.in), c.out) << testing::PrintToString(c.in);
}

// Every code point on its own: shown as U+FFFD exactly when a terminal may act on it (the
// text library checks that class against the Unicode data), otherwise kept.
TEST(ConsoleSafe, HoldsBackTheWholeClassAndNothingElse) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8 = "a";
    append_utf8(utf8, c);
    ASSERT_EQ(console_safe(utf8), is_console_unsafe(c) ? "a\uFFFD" : utf8) << std::hex << std::uint32_t{c};
  }
}

// The summary's texts that depend on what the report holds.
TEST(ConsoleSummary, PagesLeftOutAndDamageWithoutPages) {
  RecoveryReport r;
  EXPECT_EQ(pages_left_out_line(r), "");
  r.pages_left_out = 12345;
  EXPECT_EQ(pages_left_out_line(r),
            "           : 12345 more page(s) left out: I recover at most 100000 from one file\n");

  r.cut_short = true;
  EXPECT_EQ(damage_without_pages_paragraph(r),
            "\n"
            "I read your section file safely and left it exactly as it was. The file is cut\n"
            "short, though, so anything stored past the point where it ends could not be\n"
            "read. If you have a complete copy, point me at that one.\n");
  r.cut_short = false;
  EXPECT_EQ(damage_without_pages_paragraph(r),
            "\n"
            "I read your section file safely and left it exactly as it was. The file is\n"
            "damaged, though: a reference points past the end of the file, so anything\n"
            "reached only through that reference could not be read. If you have another\n"
            "copy, point me at that one.\n");
}

TEST(ConsoleLineFilter, PassesWholeLinesHoweverTheyAreWritten) {
  std::ostringstream target;
  {
    ConsoleLineFilter filter(target);
    std::ostream out(&filter);
    // A character split over two writes is still seen whole.
    out << "title \xE2\x80"
        << "\xAE"
        << " end\n";
    out << "next" << ' ' << 42 << '\n';
    // Only the line feed that ends a line stays; a carriage return before it is shown.
    out << "crlf\r\n\n";
    out << "\xC2"
        << "\x9B"
        << "no line feed";
  }
  EXPECT_EQ(target.str(), "title \uFFFD end\nnext 42\ncrlf\uFFFD\n\n\uFFFDno line feed");
}

TEST(ConsoleLineFilter, AFailingTargetFailsTheStreamQuietly) {
  std::ostringstream target;
  target.setstate(std::ios::badbit);
  ConsoleLineFilter filter(target);
  std::ostream out(&filter);
  out << "first line\n";
  EXPECT_TRUE(out.bad());
  out << "second line\n";  // ignored, no throw
  EXPECT_EQ(target.str(), "");
}

}  // namespace
}  // namespace pagefold
