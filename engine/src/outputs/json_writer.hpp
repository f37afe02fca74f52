// Pretty JSON in exactly the report's form: members on their own lines, two spaces per
// level, "[]" for an empty array, and only the escapes RFC 8259 requires.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pagefold/text/unicode.hpp"

namespace pagefold {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) {
      out_.push_back('\n');
      indent();
    }
    out_.push_back(bracket);
    first_ = false;
  }
  // Starts an object member or an array element.
  void member(std::string_view key) {
    next();
    string(key);
    out_ += ": ";
  }
  void element() { next(); }

  // A JSON text is UTF-8, so ill-formed bytes (say, in a path) are written as U+FFFD.
  void string(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string repaired;
    std::string_view s = raw;
    if (!is_valid_utf8(raw)) s = repaired = to_valid_utf8(raw);
    out_.push_back('"');
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_.push_back(kHex[c >> 4]);
            out_.push_back(kHex[c & 0x0F]);
          } else {
            out_.push_back(ch);
          }
      }
    }
    out_.push_back('"');
  }
  void number(std::uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, res.ptr);
  }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void empty_array() { out_ += "[]"; }

 private:
  void next() {
    if (!first_) out_.push_back(',');
    out_.push_back('\n');
    indent();
    first_ = false;
  }
  void indent() { out_.append(2 * depth_, ' '); }

  std::string& out_;
  std::size_t depth_ = 0;
  bool first_ = true;
};

template <class T, class Fn>
void write_array(JsonWriter& w, std::string_view key, const std::vector<T>& items, Fn write_item) {
  w.member(key);
  if (items.empty()) {
    w.empty_array();
    return;
  }
  w.open('[');
  for (const T& item : items) {
    w.element();
    write_item(item);
  }
  w.close(']');
}

}  // namespace pagefold
