/*
 * Turns the text objects of a section into pages. The text and title of each object have their
 * hyperlink field codes rewritten and are then normalised. A titled object starts a new page. An
 * untitled one is appended to the previous page, or starts the first page when there is none yet.
 * Titles come from first_line, and the page texts' scalar count is summed into the result.
 */
#include "pages.hpp"

#include "hyperlinks.hpp"
#include "unicode.hpp"

namespace pagefold {

namespace {

constexpr std::size_t kMaxTitleChars = 120;
constexpr std::string_view kEllipsis = "\u2026";

// Step 1 of normalise_text: only ASCII control characters change, so a byte-wise pass
// never touches a multi-byte sequence.
std::string map_controls(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // CR, LF and VT become line feeds. Other C0 controls become spaces, except tab (0x09) and form
    // feed (0x0C), which stay.
    if (c == 0x0A || c == 0x0B || c == 0x0D) {
      ch = '\n';
    } else if (c <= 0x08 || (c >= 0x0E && c <= 0x1F)) {
      ch = ' ';
    }
  }
  return out;
}

// Every output is made from the pages, so hyperlink field codes are rewritten here, once.
std::string normalise_with_links(std::string_view raw, LinkForm form) {
  const auto rewritten = rewrite_hyperlinks(raw, form);
  // When rewrite_hyperlinks answers nothing, the raw text is normalised as it is.
  return normalise_text(rewritten ? std::string_view(*rewritten) : raw);
}

}  // namespace

std::string normalise_text(std::string_view text) {
  const std::string mapped = map_controls(text);
  std::string out;
  out.reserve(mapped.size());
  std::size_t blank_run = 0;
  std::string_view rest = mapped;
  while (!rest.empty()) {
    // The last piece, which has no newline, is still treated as a line and gets one appended.
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    line = trim_white_end(line);
    if (!is_blank(line)) {
      out.append(line);
      out.push_back('\n');
      blank_run = 0;
    } else {
      if (blank_run == 0) out.push_back('\n');
      ++blank_run;
    }
  }
  return std::string(trim_white(out));
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // A '\r' is dropped only when a line feed follows it.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = trim_white(line);
  if (line.empty()) return "Untitled page";
  // A line of at most 120 scalars is kept whole. A longer one keeps 117 scalars followed by "…".
  const std::string_view head = take_scalars(line, kMaxTitleChars);
  if (head.size() == line.size()) return std::string(line);
  std::string out(take_scalars(line, kMaxTitleChars - 3));
  out.append(kEllipsis);
  return out;
}

AssembledPages assemble_pages(std::span<const TextObject> objects) {
  AssembledPages result;
  std::vector<Page>& pages = result.pages;
  for (const TextObject& object : objects) {
    std::string text = normalise_with_links(object.text, LinkForm::AddressAndText);
    std::string title = object.title ? normalise_with_links(*object.title, LinkForm::TextOnly) : std::string{};
    if (!title.empty()) {
      // Page indices start at 1 and follow the push order.
      pages.push_back(Page{pages.size() + 1, first_line(title), std::move(text), object.read_only});
    } else if (text.empty()) {
      // An untitled object with no text adds nothing.
      continue;
    } else if (pages.empty()) {
      // A title shows a link's visible text only, not its address.
      const auto visible = rewrite_hyperlinks(object.text, LinkForm::TextOnly);
      std::string page_title = first_line(visible ? normalise_text(*visible) : text);
      pages.push_back(Page{1, std::move(page_title), std::move(text), object.read_only});
    } else {
      Page& last = pages.back();
      // A joined object goes on a new line, and the page becomes read-only if any of its parts is.
      if (!last.text.empty()) last.text.push_back('\n');
      last.text.append(text);
      last.read_only = last.read_only || object.read_only;
    }
  }
  for (Page& page : pages) {
    // A page with blank text takes its title as text, so it still counts characters.
    if (is_blank(page.text)) page.text = page.title;
    result.recovered_char_count += count_scalars(page.text);
  }
  return result;
}

}  // namespace pagefold
