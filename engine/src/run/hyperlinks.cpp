#include "run/hyperlinks.hpp"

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

bool starts_with_white_space(std::string_view s) {
  std::size_t pos = 0;
  return !s.empty() && is_white_space(next_scalar(s, pos));
}

}  // namespace

std::optional<std::string> rewrite_hyperlinks(std::string_view text, LinkForm form) {
  std::size_t marker = text.find(kFieldMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;  // text before this is already in `out`
  bool changed = false;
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
    const std::string_view address = text.substr(address_start, end.at - address_start);
    const std::string_view visible = text.substr(end.at + 1);
    out.append(text.substr(copied, marker - copied));
    if (form == LinkForm::AddressAndText && !address.empty() && !visible.starts_with(address)) {
      out.push_back('<');
      out.append(address);
      out.push_back('>');
      if (!visible.empty() && !starts_with_white_space(visible)) out.push_back(' ');
    }
    copied = end.at + 1;
    changed = true;
    marker = text.find(kFieldMarker, copied);
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace pagefold
