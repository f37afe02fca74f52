// OneNote keeps a hyperlink inside the text as U+FDDF, then HYPERLINK "address", then the
// visible text. Page assembly rewrites that into text a reader can use, and never loses the
// address: where the visible text does not show it whole, the address is written out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pagefold {

enum class LinkForm {
  // "<address> visible text". The address is left out only where the visible text is the
  // address itself, followed by white space or by the end of the text.
  AddressAndText,
  // A title's whole form: the same, except that a link which shows nothing on its line
  // stands as its address alone, without the brackets.
  Title,
  // A title as the link showed it: its visible text alone, or its address alone where it
  // shows nothing on its line.
  VisibleText,
};

// The text with every well-formed hyperlink field code rewritten, or nothing when it holds
// none. Anything else after a U+FDDF (another kind of field, no closing quote on the line)
// stays exactly as it is. An address is written out with every character that could end the
// "<...>" form, split it into two addresses, change how the line reads or hide a difference
// between two addresses (angle brackets, white space, controls, format characters such as
// the bidirectional marks and zero-width spaces, ill-formed UTF-8) percent-encoded byte by
// byte, as a URI carries it; an existing %XX stays as it is.
std::optional<std::string> rewrite_hyperlinks(std::string_view text, LinkForm form);

// Whether `shown` holds the written address of every link in `text` that has an address.
bool shows_every_address(std::string_view text, std::string_view shown);

}  // namespace pagefold
