/*
 * Maps a blob to the kind and extension from identify_embedded_file, or to nothing when no
 * signature matches.
 */
#include "readers/attachments.hpp"

#include "pagefold/pictures/signatures.hpp"

namespace pagefold::attachments {

std::optional<Identified> identify(Bytes blob) noexcept {
  const auto signature = identify_embedded_file(blob);
  if (!signature) return std::nullopt;
  return Identified{signature->kind, signature->ext};
}

}  // namespace pagefold::attachments
