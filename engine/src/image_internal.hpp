// Pieces shared by the picture module's decoders and encoders; not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image.hpp"

namespace pagefold::image_detail {

using ByteSpan = std::span<const std::byte>;
using DecodeResult = std::expected<Image, std::string>;
using EncodeResult = std::expected<std::vector<std::byte>, std::string>;

// width * height * channels * bytes_per_sample, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> pixel_bytes(std::uint64_t width, std::uint64_t height, unsigned channels,
                                         unsigned bytes_per_sample) noexcept;

// Why a picture of this size, whose decoding allocates `alloc` bytes (nothing: too many to
// count), breaks the limits; nothing when it keeps them. Checked before any large allocation.
std::optional<std::string> limit_error(std::uint64_t width, std::uint64_t height,
                                       std::optional<std::uint64_t> alloc, const DecodeLimits& limits);

// An image of the given shape with its sample buffer allocated (zeroed). May throw
// std::bad_alloc; decode_image turns that into an error.
Image allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint8_t bit_depth);

// RGBA 8-bit whose every alpha is 255 becomes RGB in place; anything else is left alone.
void drop_opaque_alpha(Image& image) noexcept;

DecodeResult decode_png(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_jpeg(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_gif(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_bmp(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_tiff(ByteSpan bytes, const DecodeLimits& limits);

}  // namespace pagefold::image_detail
