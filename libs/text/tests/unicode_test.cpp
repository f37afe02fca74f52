#include "pagefold/text/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "pagefold/testing/xorshift.hpp"

namespace pagefold {
namespace {

// The plain forward definitions that the fast paths must agree with, ill-formed input included.
std::string_view reference_trim_end(std::string_view s) {
  std::size_t pos = 0, keep = 0;
  while (pos < s.size()) {
    if (!is_white_space(next_scalar(s, pos))) keep = pos;
  }
  return s.substr(0, keep);
}

std::string_view reference_trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_scalar(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::size_t reference_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_scalar(s, pos);
  return n;
}

void expect_same_as_reference(const std::string& s) {
  ASSERT_EQ(trim_white_end(s).size(), reference_trim_end(s).size()) << testing::PrintToString(s);
  ASSERT_EQ(trim_white_start(s).size(), reference_trim_start(s).size()) << testing::PrintToString(s);
  ASSERT_EQ(count_scalars(s), reference_count(s)) << testing::PrintToString(s);
}

TEST(WhiteSpaceTrims, Cases) {
  struct Case {
    std::string in, trimmed_end, trimmed_start;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {"a b \t", "a b", "a b \t"},
      {"\u3000x\u00a0\u2003\u0085", "\u3000x", "x\u00a0\u2003\u0085"},
      {"x\u200b", "x\u200b", "x\u200b"},  // zero width space is not White_Space
      {"x\xa0", "x\xa0", "x\xa0"},        // a stray continuation byte is U+FFFD
      {"x\xc2", "x\xc2", "x\xc2"},        // so is a lead byte cut short
      {"x\xe3\x80", "x\xe3\x80", "x\xe3\x80"},
      {"x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80", "x\x80\x80\x80\x80 "},
      {"\xe3\x80\x80\xe3\x80\x80", "", ""},
      {"\xe0\x80\x80 ", "\xe0\x80\x80", "\xe0\x80\x80 "},  // overlong: three U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_end(c.in), c.trimmed_end) << testing::PrintToString(c.in);
    EXPECT_EQ(trim_white_start(c.in), c.trimmed_start) << testing::PrintToString(c.in);
    EXPECT_EQ(trim_white(c.in), trim_white_start(c.trimmed_end)) << testing::PrintToString(c.in);
  }
}

// Every string of up to five bytes over pieces of white space, of other text and of broken
// sequences: the fast paths give exactly what decoding from the front gives.
TEST(WhiteSpaceTrims, AgreeWithDecodingFromTheFront) {
  const std::vector<char> alphabet{' ',    'a',    '\n',   '\xc2', '\xa0', '\x85',
                                   '\xe2', '\x80', '\x8a', '\xe3', '\xf0', '\xff'};
  std::vector<std::size_t> digits;
  for (std::size_t length = 0; length <= 5; ++length) {
    digits.assign(length, 0);
    for (;;) {
      std::string s;
      for (const std::size_t d : digits) s.push_back(alphabet[d]);
      expect_same_as_reference(s);
      std::size_t k = 0;
      while (k < length && ++digits[k] == alphabet.size()) digits[k++] = 0;
      if (k == length) break;
    }
  }
}

// Longer texts, where the steps of eight bytes come in: pieces of plain text, white space
// and broken sequences at every alignment.
TEST(WhiteSpaceTrims, LongTextsAgreeWithDecodingFromTheFront) {
  const std::string_view pieces[] = {"plain",        "x",        " ",
                                     "\t\n",         "\xc2\xa0", "\xe2\x80\x83",
                                     "\xe3\x80\x80", "\xc3\xa9", "\xf0\x9f\x98\x80",
                                     "\x80",         "\xe2\x80", "\xed\xa0\x80",
                                     "\xff"};
  fixture::XorShift64 next(0x9E3779B97F4A7C15ull);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (std::uint64_t n = next() % 24; n > 0; --n) s += pieces[next() % std::size(pieces)];
    expect_same_as_reference(s);
  }
}

}  // namespace
}  // namespace pagefold
