#include "pagefold/text/utf16.hpp"

#include "pagefold/bytes.hpp"
#include "pagefold/text/unicode.hpp"

namespace pagefold {

namespace {

constexpr bool is_high_surrogate(std::uint16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

// Visits UTF-16LE units: four ASCII units at once where it can (most note text is ASCII),
// otherwise one character, with U+FFFD for every unpaired surrogate.
template <class Ascii4, class Char>
void walk_utf16(const std::byte* p, std::size_t units, Ascii4&& ascii4, Char&& one) {
  std::size_t i = 0;
  while (i < units) {
    if (units - i >= 4) {
      const std::uint64_t four = load_le<std::uint64_t>(p + 2 * i);
      if ((four & 0xFF80FF80FF80FF80ull) == 0) {
        ascii4(four);
        i += 4;
        continue;
      }
    }
    const std::uint16_t u = load_le<std::uint16_t>(p + 2 * i);
    ++i;
    if (u < 0xD800 || u > 0xDFFF) {
      one(static_cast<char32_t>(u));
    } else if (is_high_surrogate(u) && i < units && is_low_surrogate(load_le<std::uint16_t>(p + 2 * i))) {
      const std::uint16_t lo = load_le<std::uint16_t>(p + 2 * i);
      ++i;
      one(0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (lo - 0xDC00)));
    } else {
      one(kReplacementChar);
    }
  }
}

constexpr std::size_t utf8_length(char32_t c) noexcept { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// UTF-8 of a scalar value into a buffer already sized for it.
char* put_utf8(char* w, char32_t c) noexcept {
  if (c < 0x80) {
    *w++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return w;
}

}  // namespace

std::string decode_utf16le(std::span<const std::byte> bytes) {
  const std::size_t units = bytes.size() / 2;
  // Sized exactly up front: the text is kept as it is, so no slack should outlive the call.
  std::size_t length = 0;
  walk_utf16(
      bytes.data(), units, [&](std::uint64_t) { length += 4; }, [&](char32_t c) { length += utf8_length(c); });
  std::string out;
  out.resize_and_overwrite(length, [&](char* buf, std::size_t) {
    char* w = buf;
    walk_utf16(
        bytes.data(), units,
        [&](std::uint64_t four) {
          for (int k = 0; k < 4; ++k) *w++ = static_cast<char>(four >> (16 * k));
        },
        [&](char32_t c) { w = put_utf8(w, c); });
    while (w != buf && w[-1] == '\0') --w;  // trailing U+0000 only
    return static_cast<std::size_t>(w - buf);
  });
  return out;
}

}  // namespace pagefold
