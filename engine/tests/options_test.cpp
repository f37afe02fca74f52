/*
 * Tests command-line parsing by `parse_args_from` and the exact usage text. Each parse runs with
 * stdout captured so the tests can check what parsing printed, which is only the usage text for
 * each help flag. Values are taken positionally after their option, bare words set the file path,
 * and the last value given for a field wins.
 */
#include "pagefold/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagefold {
namespace {

// A parsed config together with everything parsing wrote to stdout.
struct Parsed {
  Config config;
  std::string printed;
};

// Capture must start before parsing so help output lands in `printed` instead of the test log.
Parsed parse(std::vector<std::string> args) {
  testing::internal::CaptureStdout();
  Config config = parse_args_from(args);
  return {std::move(config), testing::internal::GetCapturedStdout()};
}

TEST(UsageText, IsTheElevenLinesExactly) {
  const std::string expected =
      "Usage: pagefold [OPTIONS]\n"
      "\n"
      "Recover your own page titles and note text from a OneNote .one section\n"
      "file. Local-only, read-only, no account and no OneNote required.\n"
      "\n"
      "OPTIONS:\n"
      "  -f, --file <PATH>        Path to the OneNote .one section file\n"
      "  -r, --report <PATH>      Write a JSON recovery report to PATH\n"
      "  -t, --text <PATH>        Write recovered notes as plain text to PATH\n"
      "  -e, --export-dir <DIR>   Write a readable HTML notebook to DIR\n"
      "  -h, --help               Show this help\n";
  EXPECT_EQ(kUsageText, expected);
  // Every option line starts its description in the 28th column.
  std::size_t line_no = 0, pos = 0;
  while (pos < expected.size()) {
    const std::size_t end = expected.find('\n', pos);
    const std::string line = expected.substr(pos, end - pos);
    if (++line_no >= 7) {
      EXPECT_EQ(line.find_first_not_of(' ', line.find("  ", 2)), 27u) << line;
    }
    pos = end + 1;
  }
  EXPECT_EQ(line_no, 11u);
}

// With no arguments the file path falls back to "Section.one", every optional output stays unset,
// and nothing is printed.
TEST(ParseArgs, EmptyListGivesDefaults) {
  const Parsed p = parse({});
  EXPECT_EQ(p.config.file_path, "Section.one");
  EXPECT_FALSE(p.config.report_path);
  EXPECT_FALSE(p.config.export_dir);
  EXPECT_FALSE(p.config.text_path);
  EXPECT_FALSE(p.config.preview_only);
  EXPECT_FALSE(p.config.help_requested);
  EXPECT_EQ(p.printed, "");
}

TEST(ParseArgs, EverySpellingSetsItsField) {
  // Options may come in any order; `--quarve-run` takes no value, so "-r" after it is still read
  // as an option.
  const Parsed p = parse({"--quarve-run", "-r", "r.json", "-t", "t.txt", "-e", "out", "--preview-only", "-f", "a.one"});
  EXPECT_EQ(p.config.file_path, "a.one");
  EXPECT_EQ(p.config.report_path, "r.json");
  EXPECT_EQ(p.config.text_path, "t.txt");
  EXPECT_EQ(p.config.export_dir, "out");
  EXPECT_TRUE(p.config.preview_only);

  // `--library` and `-l` write the same field as `--file`.
  const Parsed long_forms = parse({"--report", "R", "--text", "T", "--export-dir", "E", "--library", "L"});
  EXPECT_EQ(long_forms.config.report_path, "R");
  EXPECT_EQ(long_forms.config.text_path, "T");
  EXPECT_EQ(long_forms.config.export_dir, "E");
  EXPECT_EQ(long_forms.config.file_path, "L");
  EXPECT_EQ(parse({"--file", "F"}).config.file_path, "F");
  EXPECT_EQ(parse({"-l", "G"}).config.file_path, "G");
}

TEST(ParseArgs, FilePathCases) {
  struct Case {
    std::vector<std::string> args;
    std::string file_path;
  };
  const Case cases[] = {
      {{"-f", "--report"}, "--report"},              // a value is taken whatever it looks like
      {{"a.one", "-f", "b.one", "c.one"}, "c.one"},  // bare path and -f write the same field
      {{""}, ""},
      {{"-F", "x.one"}, "x.one"},          // capitals are no option
      {{"--file=x.one"}, "--file=x.one"},  // no equals form
      {{"-fr"}, "-fr"},                    // no combined short options
      {{"-x"}, "-x"},
      {{"-f", " spaced "}, " spaced "},  // used as it is
      {{"-f", "a", "-f"}, "a"},          // a trailing option without value is ignored
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.config.file_path, c.file_path) << testing::PrintToString(c.args);
    // None of these sets the report path: in the first case "--report" is used up as the value of
    // `-f`.
    EXPECT_FALSE(p.config.report_path);
  }
}

TEST(ParseArgs, TrailingOptionWithoutValueKeepsEarlierValue) {
  // A lone `--report` has no value to take, so it sets nothing and the default file path stays.
  EXPECT_FALSE(parse({"--report"}).config.report_path);
  EXPECT_EQ(parse({"--report"}).config.file_path, "Section.one");
  EXPECT_EQ(parse({"-e", "/some/dir", "-e"}).config.export_dir, "/some/dir");
  // A second value for the same option replaces the first.
  EXPECT_EQ(parse({"-t", "a.txt", "-t", "b.txt"}).config.text_path, "b.txt");
}

// Help does not stop parsing: later options still apply, and each help flag prints the usage text
// again.
TEST(ParseArgs, HelpPrintsUsageOncePerFlagAndParsingGoesOn) {
  const Parsed p = parse({"-h", "-f", "notes.one"});
  EXPECT_TRUE(p.config.help_requested);
  EXPECT_EQ(p.config.file_path, "notes.one");
  EXPECT_EQ(p.printed, kUsageText);

  EXPECT_EQ(parse({"--help", "-h"}).printed, std::string(kUsageText) + std::string(kUsageText));
}

TEST(ParseArgs, HelpAsAValueIsNoHelp) {
  // `-t` takes the next word as its value whatever it is, so "-h" becomes a path and no help is
  // printed.
  const Parsed p = parse({"-t", "-h"});
  EXPECT_EQ(p.config.text_path, "-h");
  EXPECT_FALSE(p.config.help_requested);
  EXPECT_EQ(p.printed, "");
}

// Neither flag takes a value, so `--file` after them is still read as an option.
TEST(ParseArgs, QuarveRunAndPreviewOnlyTakeNoValue) {
  const Parsed p = parse({"--quarve-run", "--preview-only", "--file", "p.one"});
  EXPECT_EQ(p.config.file_path, "p.one");
  EXPECT_TRUE(p.config.preview_only);
  EXPECT_FALSE(p.config.report_path);
  EXPECT_FALSE(p.config.export_dir);
  EXPECT_FALSE(p.config.text_path);
  EXPECT_FALSE(p.config.help_requested);
}

}  // namespace
}  // namespace pagefold
