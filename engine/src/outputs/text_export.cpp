#include "outputs/text_export.hpp"

namespace pagefold {

std::string plain_text_notes(std::span<const Page> pages) {
  std::string out = "Recovered OneNote notes\n=======================\n\n";
  for (const Page& page : pages) {
    out += "# ";
    out += page.title;
    out += '\n';
    if (page.read_only) out += "(read-only in the original store)\n";
    out += '\n';
    out += page.text;
    out += "\n\n---\n\n";
  }
  return out;
}

}  // namespace pagefold
