#include "run/hyperlinks.hpp"

#include <unordered_set>

#include "pagefold/text/unicode.hpp"

namespace pagefold {

namespace {

constexpr std::string_view kFieldMarker = "\xEF\xB7\x9F";  // U+FDDF in UTF-8
constexpr std::string_view kHyperlink = "HYPERLINK \"";

// Where the address that starts at `from` ends (its closing quote), or where the scan gave
// up: at a line break or at the next marker, since no address holds either. Stopping there
// keeps a text full of unclosed field codes linear.
struct AddressEnd {
  std::size_t at;
  bool closed;
};

AddressEnd find_address_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return {i, true};
    if (c == '\n' || c == '\r' || text.substr(i).starts_with(kFieldMarker)) return {i, false};
  }
  return {text.size(), false};
}

// One well-formed hyperlink field: where its marker stands, its address, and where its
// visible text begins (just after the address's closing quote).
struct Link {
  std::size_t marker;
  std::string_view address;
  std::size_t visible;
};

// The first well-formed hyperlink field at or after `from`. Each step moves on, so a text
// full of broken field codes is still read once.
std::optional<Link> next_link(std::string_view text, std::size_t from) {
  std::size_t marker = text.find(kFieldMarker, from);
  while (marker != std::string_view::npos) {
    const std::size_t instruction = marker + kFieldMarker.size();
    if (!text.substr(instruction).starts_with(kHyperlink)) {
      marker = text.find(kFieldMarker, instruction);
      continue;
    }
    const std::size_t address_start = instruction + kHyperlink.size();
    const AddressEnd end = find_address_end(text, address_start);
    if (!end.closed) {
      marker = text.find(kFieldMarker, end.at);
      continue;
    }
    return Link{marker, text.substr(address_start, end.at - address_start), end.at + 1};
  }
  return std::nullopt;
}

bool starts_with_white_space(std::string_view s) {
  std::size_t pos = 0;
  return !s.empty() && is_white_space(next_scalar(s, pos));
}

// Characters that must not stand in an address as they are: what ends or splits the
// "<...>" form, what a terminal acts on, and the invisible format characters, which could
// reorder what is shown around the address or make two addresses look the same.
// `length` is how many bytes the scalar took: a U+FFFD that did not take three stands for
// ill-formed UTF-8, whose bytes are encoded as they are.
bool must_encode(char32_t c, std::size_t length) {
  return c == '<' || c == '>' || is_white_space(c) || is_console_unsafe(c) || is_format_character(c) ||
         (c == kReplacementChar && length != 3);
}

bool needs_encoding(std::string_view address) {
  for (std::size_t pos = 0; pos < address.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(address, pos);
    if (must_encode(c, pos - start)) return true;
  }
  return false;
}

// Whether the link shows nothing on its own line, up to the line's end or the next field,
// once control characters have become spaces. The scan stops at the next marker, so a line
// of many links stays linear.
bool shows_nothing(std::string_view after_address) {
  for (std::size_t pos = 0; pos < after_address.size();) {
    if (after_address.substr(pos).starts_with(kFieldMarker)) return true;
    const char32_t c = next_scalar(after_address, pos);
    if (c == '\n' || c == '\r') return true;
    if (c >= 0x20 && !is_white_space(c)) return false;
  }
  return true;
}

// The visible text spells out the whole address, so it may stand without it. A longer word
// that merely starts with the address (http://a.com shown as http://a.com/page) does not,
// nor does an address that could not be shown as it is.
bool shows_address(std::string_view after_address, std::string_view address) {
  if (!after_address.starts_with(address) || needs_encoding(address)) return false;
  const std::string_view rest = after_address.substr(address.size());
  return rest.empty() || starts_with_white_space(rest);
}

void append_written_address(std::string& out, std::string_view address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t pos = 0; pos < address.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(address, pos);
    if (!must_encode(c, pos - start)) {
      out.append(address.substr(start, pos - start));
      continue;
    }
    for (std::size_t i = start; i < pos; ++i) {
      const auto b = static_cast<unsigned char>(address[i]);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
}

}  // namespace

std::optional<std::string> rewrite_hyperlinks(std::string_view text, LinkForm form) {
  std::optional<Link> link = next_link(text, 0);
  if (!link) return std::nullopt;
  std::string out;
  std::size_t copied = 0;  // text before this is already in `out`
  for (; link; link = next_link(text, copied)) {
    out.append(text.substr(copied, link->marker - copied));
    const std::string_view visible = text.substr(link->visible);
    copied = link->visible;
    if (link->address.empty() || shows_address(visible, link->address)) continue;
    const bool shows = !shows_nothing(visible);
    if (form == LinkForm::VisibleText && shows) continue;
    const bool bare = form != LinkForm::AddressAndText && !shows;
    if (!bare) out.push_back('<');
    append_written_address(out, link->address);
    if (!bare) out.push_back('>');
    if (!visible.empty() && !starts_with_white_space(visible)) out.push_back(' ');
  }
  out.append(text.substr(copied));
  return out;
}

bool shows_every_address(std::string_view text, std::string_view shown) {
  // A text may repeat a few addresses many times: each is looked for once.
  std::unordered_set<std::string_view> found;
  std::string written;
  for (std::optional<Link> link = next_link(text, 0); link; link = next_link(text, link->visible)) {
    if (link->address.empty() || found.contains(link->address)) continue;
    written.clear();
    append_written_address(written, link->address);
    if (shown.find(written) == std::string_view::npos) return false;
    found.insert(link->address);
  }
  return true;
}

}  // namespace pagefold
