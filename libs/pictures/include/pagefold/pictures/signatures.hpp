// The file-signature table: which kind of file a blob is, judged by its leading bytes only.
// The readers name a section's embedded files by it; the picture decoders pick by it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "pagefold/pictures/image.hpp"

namespace pagefold {

struct FileSignature {
  std::string_view kind;               // e.g. "PNG", "ZIP/Office"
  std::string_view ext;                // without a dot
  std::optional<ImageFormat> picture;  // the decoder for it, when there is one
  // False for a kind that only the decoders recognise, never an embedded file (TIFF).
  bool embedded = true;
};

// The first embedded-file row whose signature the blob carries. Only the listed signature
// bytes are compared; nothing else of the blob is validated.
std::optional<FileSignature> identify_embedded_file(std::span<const std::byte> blob) noexcept;

// The first row with a decoder whose signature the bytes carry, embedded kinds or not.
std::optional<FileSignature> identify_picture(std::span<const std::byte> bytes) noexcept;

// The embedded-file kinds that are pictures: shown inline and given previews.
bool is_picture_kind(std::string_view kind) noexcept;

}  // namespace pagefold
