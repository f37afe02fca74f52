#include "readers/read_section.hpp"

#include "readers/fsshttpb.hpp"
#include "readers/guid.hpp"
#include "readers/onestore.hpp"

namespace pagefold {

ParseResult parse_auto(std::span<const std::byte> bytes) {
  // The packaging layout names itself at offset 48; anything else is read as a revision store.
  if (guid_at(bytes, 48, kPackagingFormatGuid)) return fsshttpb::parse(bytes);
  return onestore::parse(bytes);
}

}  // namespace pagefold
