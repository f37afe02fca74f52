/*
 * Shared helpers for the decoders (overflow-checked sizes, limit checks, allocation, removal of an
 * all-opaque alpha channel, budget charging) and the public entry points that choose a decoder by
 * format. decode_image hands the bytes to the per-format decoder in image_detail and turns
 * allocation failures into error texts. decode_reduced sends GIF and BMP through their sparse
 * decoders and resize_sparse, so an undrawn canvas is never filled in, and every other format
 * through decode_image and resize_area. guess_image_format goes by the signature table alone.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <new>
#include <stdexcept>

#include "image_internal.hpp"
#include "pagefold/pictures/image.hpp"
#include "pagefold/pictures/signatures.hpp"

namespace pagefold {

namespace image_detail {

// Nothing when width * height * channels * bytes_per_sample overflows 64 bits; 2000 x 2000 RGBA at
// one byte a sample gives 16,000,000.
std::optional<std::uint64_t> pixel_bytes(std::uint64_t width, std::uint64_t height, unsigned channels,
                                         unsigned bytes_per_sample) noexcept {
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(width, height, &n)) return std::nullopt;
  if (__builtin_mul_overflow(n, std::uint64_t{channels} * bytes_per_sample, &n)) return std::nullopt;
  return n;
}

// Checks run in this order, and an overflowed size counts as too much memory. A 20,000 x 20,000
// RGBA picture passes both side limits of kPreviewDecodeLimits, but its 1.6e9 bytes exceed 256 MiB
// (268,435,456), so it is refused.
std::optional<std::string> limit_error(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> alloc,
                                       const DecodeLimits& limits) {
  if (width == 0 || height == 0) return "the picture has no pixels";
  if (width > limits.max_width) return "the picture is wider than allowed";
  if (height > limits.max_height) return "the picture is higher than allowed";
  if (!alloc || *alloc > limits.max_alloc_bytes) return "decoding would need more memory than allowed";
  return std::nullopt;
}

Image allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint8_t bit_depth) {
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.bit_depth = bit_depth;
  // This counts samples rather than bytes, so for 16-bit pictures it is an element count for
  // samples16.
  const auto count = pixel_bytes(width, height, image.channels(), 1);
  // The bad_alloc is caught by decode_image or decode_reduced and reported as an error text.
  if (!count || *count > SIZE_MAX / 2) throw std::bad_alloc();
  if (bit_depth == 16) {
    image.samples16.resize(static_cast<std::size_t>(*count));
  } else {
    image.samples8.resize(static_cast<std::size_t>(*count));
  }
  return image;
}

void drop_opaque_alpha(Image& image) noexcept {
  if (image.layout != PixelLayout::Rgba || image.bit_depth != 8) return;
  auto& s = image.samples8;
  const std::size_t pixels = s.size() / 4;
  // The image is left untouched unless every alpha sample is 255.
  for (std::size_t i = 0; i < pixels; ++i) {
    if (s[i * 4 + 3] != 255) return;
  }
  // Compacts in place from the front: write index i*3 never passes read index i*4, so no sample is
  // overwritten before it is read.
  for (std::size_t i = 0; i < pixels; ++i) {
    s[i * 3] = s[i * 4];
    s[i * 3 + 1] = s[i * 4 + 1];
    s[i * 3 + 2] = s[i * 4 + 2];
  }
  s.resize(pixels * 3);
  image.layout = PixelLayout::Rgb;
}

// Without a budget every take succeeds.
bool take_work(const DecodeLimits& limits, std::uint64_t units) noexcept {
  return limits.budget == nullptr || limits.budget->take(units);
}

}  // namespace image_detail

std::optional<ImageFormat> guess_image_format(std::span<const std::byte> bytes) noexcept {
  const auto signature = identify_picture(bytes);
  if (!signature) return std::nullopt;
  return signature->picture;
}

std::optional<ImageFormat> image_format_for_file_name(std::string_view file_name) noexcept {
  const auto dot = file_name.rfind('.');
  // ".png" (dot first), "a." (dot last) and "a" (no dot) have no extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return std::nullopt;
  std::string_view ext = file_name.substr(dot + 1);
  // Every accepted extension has at most 4 characters, so a longer one is refused before it is
  // copied into the 4-character buffer.
  if (ext.size() > 4) return std::nullopt;
  std::array<char, 4> lower{};
  for (std::size_t i = 0; i < ext.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
  }
  const std::string_view e(lower.data(), ext.size());
  if (e == "png" || e == "apng") return ImageFormat::Png;
  if (e == "jpg" || e == "jpeg" || e == "jfif") return ImageFormat::Jpeg;
  if (e == "gif") return ImageFormat::Gif;
  if (e == "bmp") return ImageFormat::Bmp;
  if (e == "tif" || e == "tiff") return ImageFormat::Tiff;
  return std::nullopt;
}

std::expected<Image, std::string> decode_image(std::span<const std::byte> bytes, ImageFormat format,
                                               const DecodeLimits& limits) {
  try {
    switch (format) {
      case ImageFormat::Png: return image_detail::decode_png(bytes, limits);
      case ImageFormat::Jpeg: return image_detail::decode_jpeg(bytes, limits);
      case ImageFormat::Gif: return image_detail::decode_gif(bytes, limits);
      case ImageFormat::Bmp: return image_detail::decode_bmp(bytes, limits);
      case ImageFormat::Tiff: return image_detail::decode_tiff(bytes, limits);
    }
    // Reached only for a value outside the enumerators.
    return std::unexpected("unknown picture format");
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory while decoding the picture");
  } catch (const std::length_error&) {
    return std::unexpected("out of memory while decoding the picture");
  }
}

std::expected<std::optional<Image>, std::string> decode_reduced(std::span<const std::byte> bytes, ImageFormat format,
                                                                const DecodeLimits& limits, std::uint32_t edge) {
  using namespace image_detail;
  // Generic over Image and SparseImage, which both carry width and height. A picture already
  // inside edge x edge gives nothing. 2000 x 1500 with edge 240 gives 240 x 180.
  auto reduce = [&](const auto& picture, auto&& resize) -> std::expected<std::optional<Image>, std::string> {
    if (picture.width <= edge && picture.height <= edge) return std::nullopt;
    const ImageSize size = fit_inside_exact(picture.width, picture.height, edge, edge);
    return resize(picture, size.width, size.height);
  };
  // Wraps resize_area in the same call shape as resize_sparse, so reduce takes either one.
  const auto dense = [](const Image& image, std::uint32_t w, std::uint32_t h) { return resize_area(image, w, h); };
  try {
    if (format == ImageFormat::Gif) {
      auto sparse = decode_gif_sparse(bytes, limits);
      if (!sparse) return std::unexpected(std::move(sparse.error()));
      return reduce(*sparse, resize_sparse);
    }
    if (format == ImageFormat::Bmp) {
      auto any = decode_bmp_any(bytes, limits);
      if (!any) return std::unexpected(std::move(any.error()));
      // decode_bmp_any returns a SparseImage for a canvas the data leaves partly undrawn and a
      // plain Image otherwise.
      if (const auto* sparse = std::get_if<SparseImage>(&*any)) return reduce(*sparse, resize_sparse);
      return reduce(std::get<Image>(*any), dense);
    }
    auto image = decode_image(bytes, format, limits);
    if (!image) return std::unexpected(std::move(image.error()));
    return reduce(*image, dense);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory while reducing the picture");
  } catch (const std::length_error&) {
    return std::unexpected("out of memory while reducing the picture");
  }
}

}  // namespace pagefold
