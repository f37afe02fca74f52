// Names an embedded blob by the file-signature table: a known file type, or nothing.
#pragma once

#include <optional>
#include <string_view>

#include "pagefold/bytes.hpp"

namespace pagefold::attachments {

struct Identified {
  std::string_view kind;  // e.g. "PNG", "ZIP/Office"
  std::string_view ext;   // without a dot
};

// Only the listed signature bytes are compared; nothing else of the blob is validated.
std::optional<Identified> identify(Bytes blob) noexcept;

}  // namespace pagefold::attachments
