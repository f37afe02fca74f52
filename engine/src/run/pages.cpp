#include "run/pages.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "pagefold/text/unicode.hpp"
#include "readers/property_set.hpp"
#include "run/hyperlinks.hpp"

namespace pagefold {

namespace {

constexpr std::size_t kMaxTitleChars = 120;
constexpr std::string_view kEllipsis = "\u2026";

// Step 1 of normalise_text: only ASCII control characters change, so a byte-wise pass
// never touches a multi-byte sequence.
void map_controls(std::string& text) {
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    // Most text has no control character for many bytes at a time: step over eight bytes
    // at once while none of them is below 0x20.
    if (size - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (((w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull) == 0) {
        i += 7;
        continue;
      }
    }
    char& ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x0A || c == 0x0B || c == 0x0D) {
      ch = '\n';
    } else if (c <= 0x08 || (c >= 0x0E && c <= 0x1F)) {
      ch = ' ';
    }
  }
}

// Steps 2 to 5 in the text's own buffer. The output never gets ahead of the input: each
// line is written at or before where it was read, and the line feeds owed after a line are
// written only when another line follows (the final trim would drop them anyway), so
// memmove over the same buffer is safe.
void normalise_in_place(std::string& text) {
  map_controls(text);
  char* const buf = text.data();
  const std::size_t size = text.size();
  std::size_t read = 0, write = 0, owed = 0, blank_run = 0;
  while (read < size) {
    const std::string_view rest(buf + read, size - read);
    const std::size_t nl = rest.find('\n');
    std::string_view line = trim_white_end(rest.substr(0, nl));
    read = nl == std::string_view::npos ? size : read + nl + 1;
    const std::string_view content = trim_white_start(line);
    if (content.empty()) {
      if (blank_run++ == 0) ++owed;
      continue;
    }
    blank_run = 0;
    if (write == 0) {
      line = content;  // the whole output is trimmed at the start: no indentation, no line feeds
    } else {
      std::memset(buf + write, '\n', owed);
      write += owed;
    }
    std::memmove(buf + write, line.data(), line.size());
    write += line.size();
    owed = 1;
  }
  text.resize(write);
}

// A text taken over from a text object keeps its buffer; give back a lot of slack.
void drop_slack(std::string& text) {
  if (text.capacity() - text.size() > text.size() / 4 + 64) text.shrink_to_fit();
}

// What each page's raw text will take, in the order expect_sizes wants it; a line feed
// joins each untitled text to the one before.
std::vector<std::size_t> raw_page_sizes(const TextObjectList& objects) {
  std::vector<std::size_t> sizes{0};
  bool full = false;  // past the last page kept, nothing more is kept
  objects.for_each_shape([&](std::size_t text_size, const std::string_view* title) {
    if (full) return;
    if (title != nullptr && title_opens_page(*title)) {
      full = sizes.size() > kMaxPages;
      if (!full) sizes.push_back(text_size);
    } else {
      sizes.back() += text_size + 1;
    }
  });
  return sizes;
}

// Every output is made from the pages, so hyperlink field codes are rewritten here, once.
// A text without links is taken over as it is, never copied.
// `linked` tells whether the text held a hyperlink field code.
std::string take_with_links(std::string& raw, LinkForm form, bool* linked = nullptr) {
  auto rewritten = rewrite_hyperlinks(raw, form);
  if (linked != nullptr) *linked = rewritten.has_value();
  std::string text = rewritten ? std::move(*rewritten) : std::move(raw);
  normalise_in_place(text);
  return text;
}

}  // namespace

std::string normalise_text(std::string_view text) {
  std::string out(text);
  normalise_in_place(out);
  return out;
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  line = trim_white(line);
  if (line.empty()) return "Untitled page";
  const std::string_view head = take_scalars(line, kMaxTitleChars);
  if (head.size() == line.size()) return std::string(line);
  std::string out(take_scalars(line, kMaxTitleChars - 3));
  out.append(kEllipsis);
  return out;
}

void PageAssembler::add(TextObject object) {
  const bool opens_page = object.title && title_opens_page(*object.title);
  if (full_) {
    if (opens_page) ++result_.pages_left_out;
    return;
  }
  std::vector<Page>& pages = result_.pages;
  if (opens_page && pages.size() == kMaxPages) {
    close_page();
    full_ = true;
    ++result_.pages_left_out;
    return;
  }
  if (opens_page) ++openers_;
  // A text with links is rewritten into a new string, so its raw form is still there for
  // the title it gives when it opens the first page.
  bool text_linked = false;
  std::string text = take_with_links(object.text, LinkForm::AddressAndText, &text_linked);
  if (opens_page) {
    close_page();
    bool linked = false;
    std::string whole = take_with_links(*object.title, LinkForm::Title, &linked);
    std::string title;
    if (linked) {
      // The title reads as the link showed it; its addresses go to the page text, checked
      // once the page is whole.
      title = first_line(normalise_text(*rewrite_hyperlinks(*object.title, LinkForm::VisibleText)));
      title_links_ = std::move(*object.title);
      title_whole_ = std::move(whole);
    } else {
      title = first_line(whole);
    }
    make_room(text, openers_);
    pages.push_back(Page{pages.size() + 1, std::move(title), std::move(text), object.read_only});
  } else if (text.empty()) {
    return;
  } else if (pages.empty()) {
    make_room(text, 0);
    std::string page_title = first_line(
        text_linked ? normalise_text(*rewrite_hyperlinks(object.text, LinkForm::VisibleText)) : std::string_view(text));
    pages.push_back(Page{1, std::move(page_title), std::move(text), object.read_only});
  } else {
    Page& last = pages.back();
    if (!last.text.empty()) last.text.push_back('\n');
    last.text.append(text);
    last.read_only = last.read_only || object.read_only;
  }
}

// Room for the whole page when its size is known, else no more than the text needs now.
void PageAssembler::make_room(std::string& text, std::size_t opener) const {
  if (opener < expected_.size() && expected_[opener] > text.capacity())
    text.reserve(expected_[opener]);
  else
    drop_slack(text);
}

// Where the page's text does not hold every address of its title's links, the text opens
// with the whole title, links written out, as the title would read with them.
void PageAssembler::close_page() {
  if (title_links_.empty()) return;
  Page& page = result_.pages.back();
  if (!shows_every_address(title_links_, page.text)) {
    if (!page.text.empty()) title_whole_.push_back('\n');
    page.text.insert(0, title_whole_);
  }
  title_links_.clear();
  title_whole_.clear();
}

AssembledPages PageAssembler::finish() && {
  if (!full_) close_page();
  for (Page& page : result_.pages) {
    if (is_blank(page.text)) page.text = page.title;
    result_.recovered_char_count += count_scalars(page.text);
  }
  return std::move(result_);
}

AssembledPages assemble_pages(std::vector<TextObject> objects) {
  PageAssembler assembler;
  for (TextObject& object : objects) assembler.add(std::move(object));
  return std::move(assembler).finish();
}

AssembledPages assemble_pages(const TextObjectList& objects) {
  PageAssembler assembler;
  for (TextObject object : objects) assembler.add(std::move(object));
  return std::move(assembler).finish();
}

AssembledPages assemble_pages(TextObjectList&& objects) {
  PageAssembler assembler;
  assembler.expect_sizes(raw_page_sizes(objects));
  std::move(objects).drain([&](TextObject object) { assembler.add(std::move(object)); });
  return std::move(assembler).finish();
}

}  // namespace pagefold
