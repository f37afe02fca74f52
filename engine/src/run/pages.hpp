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
};

// A titled object opens a page; untitled text joins the page before it. Hyperlink field
// codes are rewritten (see hyperlinks.hpp) so that every address stays: where the cut of a
// title to its first line and 120 characters leaves an address out, the whole title goes in
// front of the page text. The objects' texts become the pages' texts, so pass them in with
// std::move where they are not needed after.
AssembledPages assemble_pages(std::vector<TextObject> objects);

}  // namespace pagefold
