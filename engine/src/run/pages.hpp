// Turns the readers' flat list of text objects into the report's pages, and the text
// clean-up that the report, the HTML notebook and the plain-text notes all share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "readers/sections.hpp"

namespace pagefold {

struct Page {
  std::uint64_t index = 0;
  std::string title;
  std::string text;
  bool read_only = false;
};

// Control characters become spaces or line breaks, lines lose trailing white space, runs
// of blank lines become one empty line, and the whole is trimmed.
std::string normalise_text(std::string_view text);

// The first line, trimmed, at most 120 characters ("Untitled page" when empty).
std::string first_line(std::string_view text);

struct AssembledPages {
  std::vector<Page> pages;
  std::uint64_t recovered_char_count = 0;
  std::uint64_t pages_left_out = 0;  // pages past kMaxPages
};

// A titled object opens a page; untitled text joins the page before it. Hyperlink field
// codes are rewritten (see hyperlinks.hpp) so that every address stays: a title reads as
// its links show, and where its page's text does not hold one of their addresses, the text
// opens with the whole title, links written out. Past kMaxPages, pages are left out and
// counted. Objects are taken one at a time, so they need not all be held at once.
class PageAssembler {
 public:
  // How long each page's raw text will be, when known beforehand: the untitled text before
  // the first titled object, then each titled object's with the untitled text after it. A
  // page then takes its text's memory once instead of growing into it, which at its last
  // doubling would hold the text three times over.
  void expect_sizes(std::vector<std::size_t> sizes) { expected_ = std::move(sizes); }
  void add(TextObject object);
  AssembledPages finish() &&;

 private:
  void close_page();
  void make_room(std::string& text, std::size_t opener) const;

  AssembledPages result_;
  bool full_ = false;
  std::vector<std::size_t> expected_;
  std::size_t openers_ = 0;  // titled objects that opened a page so far
  // The last page's title, raw and whole, while it holds links.
  std::string title_links_;
  std::string title_whole_;
};

// The same over a whole list. The objects' texts become the pages' texts, so pass them in
// with std::move where they are not needed after: a moved list is given back piece by piece
// as its objects are taken.
AssembledPages assemble_pages(std::vector<TextObject> objects);
AssembledPages assemble_pages(const TextObjectList& objects);
AssembledPages assemble_pages(TextObjectList&& objects);

}  // namespace pagefold
