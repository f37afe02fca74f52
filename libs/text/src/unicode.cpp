#include "pagefold/text/unicode.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace pagefold {

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char32_t next_scalar(std::string_view s, std::size_t& pos) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need = 0;
  char32_t c = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacementChar;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kReplacementChar;
    }
    const unsigned char b = at(i);
    const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      pos = i;
      return kReplacementChar;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = next_scalar(s, pos);
    // A real U+FFFD is three bytes EF BF BD; a substituted one is not.
    if (c == kReplacementChar && !(pos - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) append_utf8(out, next_scalar(s, pos));
  return out;
}

namespace {

constexpr bool is_ascii_white(unsigned char c) noexcept { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }
constexpr bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// How many of the eight bytes at `pos` are ASCII before the first that is not; each ASCII
// byte is one scalar value of its own.
std::size_t ascii_run8(std::string_view s, std::size_t pos) noexcept {
  std::uint64_t w;
  std::memcpy(&w, s.data() + pos, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  const std::uint64_t high = w & 0x8080808080808080ull;
  return high == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(high)) / 8;
}

}  // namespace

std::size_t count_scalars(std::string_view s) noexcept {
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    if (s.size() - pos >= 8) {
      const std::size_t ascii = ascii_run8(s, pos);
      pos += ascii;
      n += ascii;
      if (ascii == 8) continue;
    }
    next_scalar(s, pos);
    ++n;
  }
  return n;
}

std::string_view take_scalars(std::string_view s, std::size_t n) noexcept {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) next_scalar(s, pos);
  return s.substr(0, pos);
}

std::string_view trim_white_start(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      if (!is_ascii_white(b)) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!is_white_space(next_scalar(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

// From the end, which is safe even in ill-formed UTF-8: decoding never lets a sequence run
// over a byte that is not a continuation byte (so every such byte starts a scalar value of
// its own), and every ill-formed piece is U+FFFD, which is not white space.
std::string_view trim_white_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_white(last)) break;
      --end;
      continue;
    }
    // The last scalar value starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    if (is_continuation(static_cast<unsigned char>(s[start]))) break;
    std::size_t pos = start;
    const char32_t c = next_scalar(s.substr(0, end), pos);
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white(std::string_view s) noexcept { return trim_white_end(trim_white_start(s)); }

bool is_blank(std::string_view s) noexcept { return trim_white_start(s).empty(); }

}  // namespace pagefold
