/*
 * Builds the plain-text notes: a fixed heading, then each page as a "# title" line, an optional
 * read-only note, a blank line, its text and a separator, in the order given.
 */
#include "outputs/text_export.hpp"

#include <string_view>

namespace pagefold {

namespace {

constexpr std::string_view kHeading = "Recovered OneNote notes\n=======================\n\n";
constexpr std::string_view kReadOnly = "(read-only in the original store)\n";
constexpr std::string_view kSeparator = "\n\n---\n\n";

}  // namespace

std::string plain_text_notes(std::span<const Page> pages) {
  // Sized first, so that the notes are held once and never regrown.
  std::size_t size = kHeading.size();
  for (const Page& page : pages) {
    // Mirrors the appends below, with 2 for "# ", 1 for each line feed and 7 for the separator. A
    // title "A" with text "hi" adds 2+1+1+1+2+7 = 14.
    size +=
        2 + page.title.size() + 1 + (page.read_only ? kReadOnly.size() : 0) + 1 + page.text.size() + kSeparator.size();
  }
  std::string out;
  out.reserve(size);
  out += kHeading;
  // The last page is followed by a separator too. With no pages, the output is the heading alone.
  for (const Page& page : pages) {
    out += "# ";
    out += page.title;
    out += '\n';
    if (page.read_only) out += kReadOnly;
    out += '\n';
    out += page.text;
    out += kSeparator;
  }
  return out;
}

}  // namespace pagefold
