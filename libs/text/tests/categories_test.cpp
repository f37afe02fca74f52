// The character classes against the Unicode Character Database, code point by code point.
// Debian's unicode-data package (installed by scripts/setup-deps) puts the files in
// /usr/share/unicode.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pagefold/text/unicode.hpp"

namespace pagefold {
namespace {

// One past the last code point U+10FFFF, so a vector of this size has a slot for every code point.
constexpr char32_t kCodePoints = 0x110000;
// Marks that no range is open; it lies above every code point, so it never equals a real one.
constexpr char32_t kNone = 0xFFFFFFFF;
constexpr std::string_view kDataFolder = "/usr/share/unicode/";

// Gives nullopt when the file cannot be opened, so a caller can skip or fail the test instead of
// reading nothing.
std::optional<std::ifstream> open_data(std::string_view name) {
  std::ifstream in(std::string(kDataFolder) + std::string(name));
  if (!in) return std::nullopt;
  return in;
}

// Drops spaces and tabs at both ends and a carriage return at the end, so a field from a CRLF data
// line still compares equal to a property name.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads base 16 with std::stoul, which throws on a field without hex digits and so fails the test.
char32_t hex(std::string_view s) { return static_cast<char32_t>(std::stoul(std::string(s), nullptr, 16)); }

// The two-letter General Category of every code point ("Cn" where unassigned), from
// UnicodeData.txt, whose "<..., First>" and "<..., Last>" lines stand for the range between.
std::optional<std::vector<std::string>> general_categories() {
  auto in = open_data("UnicodeData.txt");
  if (!in) return std::nullopt;
  // Code points that no line names keep "Cn".
  std::vector<std::string> category(kCodePoints, "Cn");
  char32_t range_start = kNone;
  for (std::string line; std::getline(*in, line);) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    // Cuts the line at each ';' and keeps the text before each one; only the first three fields
    // are used.
    for (std::size_t semi; (semi = rest.find(';')) != std::string_view::npos; rest.remove_prefix(semi + 1))
      fields.push_back(rest.substr(0, semi));
    if (fields.size() < 3) continue;
    const char32_t c = hex(fields[0]);
    if (fields[1].ends_with(", First>")) {
      range_start = c;
      continue;
    }
    // A "<..., First>" line at 3400 followed by a "<..., Last>" line at 4DBF fills 3400..4DBF with
    // the category of the Last line; any other line fills only its own code point.
    const char32_t first = fields[1].ends_with(", Last>") && range_start != kNone ? range_start : c;
    for (char32_t d = first; d <= c; ++d) category[d] = std::string(fields[2]);
    // Cleared so that a later Last line without a First covers only its own code point.
    range_start = kNone;
  }
  return category;
}

// The code points holding a binary property of PropList.txt ("0600..0605 ; Name # ...").
std::optional<std::vector<bool>> prop_list(std::string_view property) {
  auto in = open_data("PropList.txt");
  if (!in) return std::nullopt;
  std::vector<bool> has(kCodePoints, false);
  for (std::string line; std::getline(*in, line);) {
    // Everything after '#' is a comment and is dropped before parsing.
    const std::string_view content = std::string_view(line).substr(0, line.find('#'));
    const std::size_t semi = content.find(';');
    if (semi == std::string_view::npos || trim(content.substr(semi + 1)) != property) continue;
    const std::string_view range = trim(content.substr(0, semi));
    // "0600..0605" gives 0x600 through 0x605; a single "00A0" has no dots, so first and last are
    // the same.
    const std::size_t dots = range.find("..");
    const char32_t first = hex(range.substr(0, dots));
    const char32_t last = dots == std::string_view::npos ? first : hex(range.substr(dots + 2));
    for (char32_t c = first; c <= last; ++c) has[c] = true;
  }
  return has;
}

// Every code point where the predicate and the data disagree is a failure. The message
// also gives the data's ranges in the form the tables are written in, to update them from.
void expect_same_class(const std::function<bool(char32_t)>& predicate, const std::function<bool(char32_t)>& data) {
  std::ostringstream wrong, ranges;
  int mismatches = 0;
  char32_t open = kNone;
  // Runs one step past U+10FFFF with in_data false there, so a range still open at the last code
  // point is closed and printed.
  for (char32_t c = 0; c <= kCodePoints; ++c) {
    const bool in_data = c < kCodePoints && data(c);
    // Every mismatch is counted, but only the first 20 are listed.
    if (c < kCodePoints && predicate(c) != in_data && ++mismatches <= 20)
      wrong << std::hex << std::uppercase << " U+" << std::uint32_t{c};
    if (in_data && open == kNone) open = c;
    if (!in_data && open != kNone) {
      // Data true for 200B..200F and false at 2010 prints "{0x200B, 0x200F}, ".
      ranges << std::hex << std::uppercase << "{0x" << std::uint32_t{open} << ", 0x" << std::uint32_t{c - 1} << "}, ";
      open = kNone;
    }
  }
  EXPECT_EQ(mismatches, 0) << "first differences:" << wrong.str() << "\nthe data's ranges: " << ranges.str();
}

class CharacterClasses : public testing::Test {
 protected:
  // GTEST_SKIP in SetUp skips the test body, so a missing UnicodeData.txt skips rather than fails
  // each test here.
  void SetUp() override {
    categories_ = general_categories();
    if (!categories_) {
      GTEST_SKIP() << kDataFolder << "UnicodeData.txt is missing: install the unicode-data package "
                   << "(scripts/setup-deps does) to check the character classes against it";
    }
  }
  // Dereferences categories_, which holds a value only once SetUp has succeeded.
  bool category_is(char32_t c, std::string_view name) const { return (*categories_)[c] == name; }

  std::optional<std::vector<std::string>> categories_;
};

TEST_F(CharacterClasses, FormatCharactersAreGeneralCategoryCf) {
  expect_same_class(is_format_character, [&](char32_t c) { return category_is(c, "Cf"); });
}

TEST_F(CharacterClasses, TheConsoleHoldsBackControlsBidiControlsAndSeparators) {
  const auto bidi_controls = prop_list("Bidi_Control");
  // Unlike UnicodeData.txt, a missing PropList.txt fails this test.
  ASSERT_TRUE(bidi_controls) << kDataFolder << "PropList.txt is missing";
  expect_same_class(is_console_unsafe, [&](char32_t c) {
    return category_is(c, "Cc") || category_is(c, "Zl") || category_is(c, "Zp") || (*bidi_controls)[c];
  });
}

TEST_F(CharacterClasses, WhiteSpaceIsThePropertyOfThatName) {
  const auto white_space = prop_list("White_Space");
  ASSERT_TRUE(white_space) << kDataFolder << "PropList.txt is missing";
  expect_same_class(is_white_space, [&](char32_t c) { return (*white_space)[c]; });
}

}  // namespace
}  // namespace pagefold
