// The file-signature table that decides whether an embedded blob is a known file type.
#pragma once

#include <optional>
#include <string_view>

#include "bytes.hpp"

namespace pagefold::attachments {

struct Identified {
  std::string_view kind;  // e.g. "PNG", "ZIP/Office"
  std::string_view ext;   // without a dot
};

// Only the listed signature bytes are compared; nothing else of the blob is validated.
std::optional<Identified> identify(Bytes blob) noexcept;

// The kinds the run driver and the report treat as pictures.
bool is_image_kind(std::string_view kind) noexcept;

}  // namespace pagefold::attachments
