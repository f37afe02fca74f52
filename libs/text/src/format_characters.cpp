#include <algorithm>
#include <iterator>

#include "pagefold/text/unicode.hpp"

namespace pagefold {

namespace {

struct Range {
  char32_t first, last;
};

// General Category Cf of UnicodeData.txt (Unicode 15.0), as ranges in order. The text
// library's tests compare it with the data file code point by code point.
constexpr Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

}  // namespace

bool is_format_character(char32_t c) noexcept {
  if (c < kFormatCharacters[0].first) return false;  // all of ASCII and most of Latin-1
  const auto* it = std::upper_bound(std::begin(kFormatCharacters), std::end(kFormatCharacters), c,
                                    [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kFormatCharacters) && c <= std::prev(it)->last;
}

}  // namespace pagefold
