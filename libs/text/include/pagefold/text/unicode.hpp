// UTF-8 text helpers shared by the readers, page assembly, the report and the console texts.
// Text is held as UTF-8 in std::string everywhere in the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pagefold {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Unicode White_Space property (PropList.txt), the definition behind every "blank" test.
constexpr bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// General Category Cf (format): invisible characters that join, separate or reorder the
// characters around them, so two texts that differ only in them look the same.
bool is_format_character(char32_t c) noexcept;

// The characters a terminal may act on, which never belong inside a console line: the
// controls (Cc: C0, DEL and C1; ESC and U+009B start sequences, CR and BS overwrite what was
// shown, a line feed forges a line of its own), the bidirectional controls (Bidi_Control),
// which reorder what the user sees, and the line and paragraph separators (Zl, Zp), which
// some terminals and viewers break lines at.
constexpr bool is_console_unsafe(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x2029) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_utf8(std::string& out, char32_t c);

// Decodes one scalar value at `pos` and advances past it. An ill-formed sequence yields
// U+FFFD and advances past its maximal subpart, as WHATWG / Unicode 3.9 recommend.
char32_t next_scalar(std::string_view s, std::size_t& pos) noexcept;

// Valid UTF-8 copy: every ill-formed sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s) noexcept;

std::size_t count_scalars(std::string_view s) noexcept;
// The prefix holding the first `n` scalar values (all of `s` when it holds fewer).
std::string_view take_scalars(std::string_view s, std::size_t n) noexcept;

std::string_view trim_white(std::string_view s) noexcept;
std::string_view trim_white_start(std::string_view s) noexcept;
std::string_view trim_white_end(std::string_view s) noexcept;
bool is_blank(std::string_view s) noexcept;

}  // namespace pagefold
