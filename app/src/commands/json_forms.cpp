#include <array>
#include <cstring>

#include "commands.hpp"
#include "pagefold/text/unicode.hpp"
#include "sill/bridge.hpp"

namespace pagefold::app {

namespace {

// How one byte of a text is written inside a JSON string: as itself, or as the escape that
// the JSON reader of the tests and of the page expects (lowercase \u00xx for the rest of the
// control characters, DEL and everything from 0x80 on as they are).
struct Escape {
  std::uint8_t size = 1;
  char form[6] = {};
};

constexpr std::array<Escape, 256> make_escapes() {
  std::array<Escape, 256> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned c = 0; c < 256; ++c) {
    Escape& e = table[c];
    const auto two = [&e](char second) {
      e.size = 2;
      e.form[0] = '\\';
      e.form[1] = second;
    };
    switch (c) {
      case '"': two('"'); break;
      case '\\': two('\\'); break;
      case '\b': two('b'); break;
      case '\f': two('f'); break;
      case '\n': two('n'); break;
      case '\r': two('r'); break;
      case '\t': two('t'); break;
      default:
        if (c < 0x20) {
          e.size = 6;
          const char form[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          for (int i = 0; i < 6; ++i) e.form[i] = form[i];
        } else {
          e.form[0] = static_cast<char>(c);
        }
    }
  }
  return table;
}

constexpr std::array<Escape, 256> kEscapes = make_escapes();

const Escape& escape_of(char c) { return kEscapes[static_cast<unsigned char>(c)]; }

std::size_t escaped_size(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += escape_of(c).size;
  return n;
}

// `text` (valid UTF-8) as the inside of a JSON string, appended.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Escape& e = escape_of(text[i]);
    if (e.size == 1) continue;
    out.append(text.substr(plain, i - plain));
    out.append(e.form, e.size);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  if (is_valid_utf8(text))
    append_escaped(out, text);
  else
    append_escaped(out, to_valid_utf8(text));
  out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_string(out, *text);
  else
    out += "null";
}

std::string head_of(const QuarveResult& r) {
  return "{\"exitCode\":" + std::to_string(r.exit_code) + ",\"reportJson\":\"";
}

// Everything after the report's text.
std::string tail_of(const QuarveResult& r) {
  std::string out = "\",\"stderr\":";
  append_string(out, r.stderr_text);
  out += ",\"stdout\":";
  append_string(out, r.stdout_text);
  out += ",\"exportDir\":";
  append_string(out, r.export_dir);
  out += ",\"integrity\":";
  if (const auto& check = r.integrity) {
    out += "{\"algorithm\":";
    append_string(out, check->algorithm);
    out += ",\"before\":";
    append_string(out, check->before);
    out += ",\"after\":";
    append_string(out, check->after);
    out += check->verified ? ",\"verified\":true" : ",\"verified\":false";
    // The page tells the skipped case by the key being there at all.
    if (check->skipped) {
      out += ",\"skipped\":";
      append_string(out, *check->skipped);
    }
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"written\":{\"files\":" + std::to_string(r.written.files) + ",\"notebook\":";
  append_optional(out, r.written.notebook);
  out += ",\"text\":";
  append_optional(out, r.written.text);
  out += "}}";
  return out;
}

}  // namespace

std::size_t answer_room(const QuarveResult& result) {
  return head_of(result).size() + tail_of(result).size() + sill::kReplyEnvelopeRoom;
}

std::string answer_json(QuarveResult&& result) {
  std::string report = std::move(result.report_json);
  if (!is_valid_utf8(report)) report = to_valid_utf8(report);
  const std::string head = head_of(result);
  const std::string tail = tail_of(result);
  const std::size_t raw = report.size();
  const std::size_t escaped = escaped_size(report);
  const std::size_t total = head.size() + escaped + tail.size();

  if (report.capacity() < total + sill::kReplyEnvelopeRoom) {
    std::string out;
    out.reserve(total + sill::kReplyEnvelopeRoom);
    out += head;
    append_escaped(out, report);
    out += tail;
    return out;
  }
  report.resize_and_overwrite(total, [&](char* p, std::size_t n) {
    // Back to front: the escaped form of the first i bytes is never shorter than i bytes, and
    // the head is no shorter than nothing, so no byte is written over before it has been read.
    std::memcpy(p + head.size() + escaped, tail.data(), tail.size());
    char* w = p + head.size() + escaped;
    for (std::size_t i = raw; i-- > 0;) {
      const Escape& e = escape_of(p[i]);
      w -= e.size;
      if (e.size == 1)
        *w = p[i];
      else
        std::memcpy(w, e.form, e.size);
    }
    std::memcpy(p, head.data(), head.size());
    return n;
  });
  return report;
}

std::string text_answer(std::string_view text) {
  std::string out;
  out.reserve(escaped_size(text) + 2 + sill::kReplyEnvelopeRoom);
  append_string(out, text);
  return out;
}

void to_json(nlohmann::ordered_json& j, const ProofThumb& v) {
  j = nlohmann::ordered_json::object();
  j["sourcePath"] = v.source_path;
  j["name"] = v.name;
  j["dataUrl"] = v.data_url;
  j["width"] = v.width;
  j["height"] = v.height;
}

std::string to_compact_json(const nlohmann::ordered_json& j) {
  // Texts are meant to be valid UTF-8 already; replacing keeps a stray byte from
  // turning an answer into an exception.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pagefold::app
