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
  explicit JsonWriter(std::string& out) : out_(&out) {}
  // Writes nothing and only counts: the same calls then tell how long the document is, so
  // that it can be reserved whole before it is written.
  JsonWriter() = default;
  std::size_t size() const noexcept { return size_; }

  void open(char bracket) {
    put(bracket);
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) {
      put('\n');
      indent();
    }
    put(bracket);
    first_ = false;
  }
  // Starts an object member or an array element.
  void member(std::string_view key) {
    next();
    string(key);
    put(": ");
  }
  void element() { next(); }

  // A JSON text is UTF-8, so ill-formed bytes (say, in a path) are written as U+FFFD.
  void string(std::string_view s) {
    put('"');
    if (is_valid_utf8(s)) {
      escaped(s);
    } else {
      for (std::size_t pos = 0; pos < s.size();) {
        std::string scalar;
        append_utf8(scalar, next_scalar(s, pos));
        escaped(scalar);
      }
    }
    put('"');
  }
  void number(std::uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    put(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
  }
  void boolean(bool b) { put(b ? "true" : "false"); }
  void empty_array() { put("[]"); }

 private:
  void put(char c) {
    if (out_ != nullptr) out_->push_back(c);
    ++size_;
  }
  void put(std::string_view s) {
    if (out_ != nullptr) out_->append(s);
    size_ += s.size();
  }
  // Valid UTF-8, escaped; runs that need no escape go in whole.
  void escaped(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      put(s.substr(plain, i - plain));
      plain = i + 1;
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\b': put("\\b"); break;
        case '\t': put("\\t"); break;
        case '\n': put("\\n"); break;
        case '\f': put("\\f"); break;
        case '\r': put("\\r"); break;
        default: {
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
          put(std::string_view(u, sizeof u));
        }
      }
    }
    put(s.substr(plain));
  }
  void next() {
    if (!first_) put(',');
    put('\n');
    indent();
    first_ = false;
  }
  void indent() {
    if (out_ != nullptr) out_->append(2 * depth_, ' ');
    size_ += 2 * depth_;
  }

  std::string* out_ = nullptr;
  std::size_t size_ = 0;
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
