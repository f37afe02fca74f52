// The thumbnail recipe of make_thumbnails: what a picture file becomes on the page.
//
//   auto format = image_format_for_file_name(name);      // nothing: no thumbnail
//   auto bytes = <read the whole file>;
//   auto thumb = make_thumbnail(bytes, *format, edge);   // error: no thumbnail
//   "data:image/jpeg;base64," + base64(thumb->jpeg), thumb->width, thumb->height
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "pagefold/pictures/image.hpp"

namespace pagefold::app {

// No bound on the sides, 512 MiB.
inline constexpr DecodeLimits kThumbnailDecodeLimits{
    std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(), std::uint64_t{512} << 20};
// Baseline, quality 72, 4:4:4, standard Huffman tables.
inline constexpr JpegSettings kThumbnailJpeg{72, false, false};

struct Thumbnail {
  std::vector<std::byte> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes `file_bytes` as `format` under kThumbnailDecodeLimits, scales it to fit inside
// edge x edge (enlarging smaller pictures too, fit_inside + resize_area), converts it to
// 8-bit RGB with transparent parts composited over white, and encodes it with
// kThumbnailJpeg. `edge` is used as given (the command clamps it to 64..400 first); 0 is
// an error.
std::expected<Thumbnail, std::string> make_thumbnail(std::span<const std::byte> file_bytes, ImageFormat format,
                                                     std::uint32_t edge);

}  // namespace pagefold::app
