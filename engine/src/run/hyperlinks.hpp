// OneNote keeps a hyperlink inside the text as U+FDDF, then HYPERLINK "address", then the
// visible text. Page assembly rewrites that into text a reader can use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pagefold {

enum class LinkForm {
  AddressAndText,  // "<address> visible text", the address dropped when the text already starts with it
  TextOnly,        // the visible text alone, for titles
};

// The text with every well-formed hyperlink field code rewritten, or nothing when it holds
// none. Anything else after a U+FDDF (another kind of field, no closing quote on the line)
// stays exactly as it is.
std::optional<std::string> rewrite_hyperlinks(std::string_view text, LinkForm form);

}  // namespace pagefold
