// Hyperlink field codes for tests, and an address's written form worked out apart from the
// code under test: from the text library's character classes, which its own tests check
// against the Unicode data.
#pragma once

#include <string>
#include <string_view>

#include "pagefold/text/unicode.hpp"

namespace pagefold::fixture {

// OneNote's hyperlink: U+FDDF, HYPERLINK "address"; the visible text follows.
inline std::string link(std::string_view address) { return "\uFDDFHYPERLINK \"" + std::string(address) + "\""; }

// Every byte of a character that could end or split the "<...>" form (angle brackets,
// white space), that a terminal acts on, that is a format character, or that is part of
// ill-formed UTF-8, as %XX; every other character as it is.
inline std::string encoded_address(std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t pos = 0; pos < address.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(address, pos);
    const bool ill_formed = c == kReplacementChar && pos - start != 3;
    if (c != '<' && c != '>' && !is_white_space(c) && !is_console_unsafe(c) && !is_format_character(c) && !ill_formed) {
      out.append(address.substr(start, pos - start));
      continue;
    }
    for (std::size_t i = start; i < pos; ++i) {
      const auto b = static_cast<unsigned char>(address[i]);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace pagefold::fixture
