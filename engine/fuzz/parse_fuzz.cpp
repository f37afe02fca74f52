// libFuzzer entry over the readers' single entry point. Besides not crashing, the answer
// must keep the record rules the run driver relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pagefold/text/unicode.hpp"
#include "readers/read_section.hpp"
#include "readers/sections.hpp"
#include "run/pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const auto r = pagefold::parse_auto(bytes);
  if (!r) return 0;
  for (const auto& t : r->text_objects) {
    if (t.title ? pagefold::is_blank(*t.title) : pagefold::is_blank(t.text)) std::abort();
    if (r->is_packaging && t.read_only) std::abort();
  }
  for (std::size_t i = 0; i < r->attachments.size(); ++i)
    if (r->attachments[i].index != i + 1 || r->attachments[i].bytes.size() > size) std::abort();
  for (std::size_t i = 0; i < r->catalogue.size(); ++i)
    if (r->catalogue[i].index != i + 1 || r->catalogue[i].size > size) std::abort();
  if (r->is_packaging ? r->password_protected : !(r->attachments.empty() && r->catalogue.empty())) std::abort();
  if (r->cut_short && (r->cut_short->size != size || r->cut_short->needed <= size)) std::abort();
  // Pages, with their hyperlinks rewritten, always have a title.
  for (const auto& page : pagefold::assemble_pages(r->text_objects).pages)
    if (page.title.empty() || !pagefold::is_valid_utf8(page.text)) std::abort();
  return 0;
}
