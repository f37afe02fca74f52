#include "json_messages.hpp"

#include <cstdio>

namespace pagefold::app {

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  const auto escape = [&out](unsigned code_point) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code_point);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // U+0080..U+009F (C2 80..C2 9F) are control characters too.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        escape(next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          escape(byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace pagefold::app
