/*
 * Checks decode_utf16le on hand-built bytes: trailing U+0000 units are dropped and inner ones
 * kept, an odd last byte is ignored, unpaired surrogates become U+FFFD and valid pairs join into
 * one four-byte UTF-8 character.
 */
#include "pagefold/text/utf16.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace pagefold {
namespace {

using ByteVec = std::vector<std::byte>;

// Raw byte values, for inputs that are not whole units, such as an odd length.
ByteVec bytes_of(std::initializer_list<int> values) {
  ByteVec out;
  for (int v : values) out.push_back(std::byte(static_cast<unsigned char>(v)));
  return out;
}

// Writes each unit low byte first, as UTF-16LE stores it; 0xD835 becomes 35 D8.
ByteVec utf16le_units(std::initializer_list<std::uint16_t> units) {
  ByteVec out;
  for (const std::uint16_t u : units) {
    out.push_back(std::byte(static_cast<unsigned char>(u & 0xFF)));
    out.push_back(std::byte(static_cast<unsigned char>(u >> 8)));
  }
  return out;
}

TEST(DecodeUtf16le, Cases) {
  struct Case {
    const char* name;
    ByteVec in;
    std::string want;
  } cases[] = {
      {"trailing nul removed", bytes_of({0x48, 0x00, 0x69, 0x00, 0x00, 0x00}), "Hi"},
      {"odd last byte ignored", bytes_of({0x41, 0x00, 0x42, 0x00, 0x43}), "AB"},
      {"unpaired high then letter", utf16le_units({0xD800, 0x0041}),
       "\xEF\xBF\xBD"
       "A"},
      {"lone low surrogate", utf16le_units({0xDC00}), "\xEF\xBF\xBD"},
      {"high surrogate at the end", utf16le_units({0x0041, 0xDBFF}), "A\xEF\xBF\xBD"},
      {"two high surrogates then low", utf16le_units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"surrogate pair", utf16le_units({0xD835, 0xDC4E}), "\xF0\x9D\x91\x8E"},
      {"inner nul kept, trailing nuls all removed", utf16le_units({0x41, 0, 0x42, 0, 0}), std::string("A\0B", 3)},
      {"bmp characters", utf16le_units({0x00E9, 0x65E5, 0x0020}), "\xC3\xA9\xE6\x97\xA5 "},
      {"empty", {}, ""},
  };
  // EXPECT_EQ compares std::string byte for byte, so the inner NUL in a wanted string is checked
  // too.
  for (const auto& c : cases) EXPECT_EQ(decode_utf16le(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace pagefold
