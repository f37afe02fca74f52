// The picture module: decoding PNG, JPEG, GIF, BMP and TIFF from memory under limits,
// area-averaging resampling, conversion to 8-bit RGB and encoding JPEG or PNG into memory.
// Used by the engine's preview pictures and by the desktop app's thumbnails.
//
// Every function is reentrant and keeps no state; decoders never print anything. Bytes
// are hostile: a decoder checks the picture's dimensions and the memory it will need
// against its limits before any large allocation, and answers damaged, truncated or
// oversized input with an error text (for diagnostics only, never shown to the user).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagefold {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, Bmp, Tiff };

// From the leading bytes: PNG signature, FF D8 FF, GIF87a/GIF89a, "BM", II*\0 or MM\0*.
// Nothing when none of the decoders here claims the bytes.
std::optional<ImageFormat> guess_image_format(std::span<const std::byte> bytes) noexcept;

// From a file name's extension, compared without regard to case: png/apng, jpg/jpeg/jfif,
// gif, bmp, tif/tiff. The extension is the text after the last dot; a name whose only dot
// is its first character, or that ends in a dot, has none. Nothing for any other name.
std::optional<ImageFormat> image_format_for_file_name(std::string_view file_name) noexcept;

enum class PixelLayout : std::uint8_t { Gray = 1, GrayAlpha = 2, Rgb = 3, Rgba = 4 };

// A decoded still picture: rows top to bottom, samples interleaved, no row padding.
// Alpha, when present, is straight (not premultiplied).
//
// What each decoder yields (its "own colour type"):
// - PNG: the file's colour type and depth; palettes expand to RGB (RGBA with tRNS),
//   grey below 8 bits widens to 8, a tRNS colour key becomes an alpha channel; 16 bits stay.
// - JPEG: Gray or Rgb, 8 bits (CMYK/YCCK converted to RGB).
// - GIF: the first frame over a transparent canvas: Rgba when any pixel is transparent,
//   else Rgb; 8 bits.
// - BMP: Rgb, or Rgba when the file has an alpha mask and uses it; 8 bits.
// - TIFF: through libtiff's RGBA reader: Rgba when any pixel is not opaque, else Rgb; 8 bits.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  std::uint8_t bit_depth = 8;            // 8 or 16
  std::vector<std::uint8_t> samples8;    // bit_depth 8: width * height * channels()
  std::vector<std::uint16_t> samples16;  // bit_depth 16, native byte order

  unsigned channels() const noexcept { return static_cast<unsigned>(layout); }
  bool has_alpha() const noexcept { return layout == PixelLayout::GrayAlpha || layout == PixelLayout::Rgba; }
};

// Picture work that a run may still do, shared by every decode it is handed to, in units
// of about the CPU time of one pixel of a colour camera JPEG: each step of a decode (a
// start, a row, a block of a scan, a byte written) is charged what it costs in those units.
// A decode takes its work as it goes (a row, a run, a whole picture), before it does that
// work; once a take does not fit, that decode fails and the budget is spent for good.
class WorkBudget {
 public:
  explicit WorkBudget(std::uint64_t units) noexcept : left_(units) {}

  bool take(std::uint64_t units) noexcept {
    if (exhausted_ || units > left_) {
      exhausted_ = true;
      return false;
    }
    left_ -= units;
    spent_ += units;
    return true;
  }
  bool exhausted() const noexcept { return exhausted_; }
  std::uint64_t spent() const noexcept { return spent_; }
  std::uint64_t left() const noexcept { return exhausted_ ? 0 : left_; }

 private:
  std::uint64_t left_;
  std::uint64_t spent_ = 0;
  bool exhausted_ = false;
};

// max_alloc_bytes bounds the decoded picture plus every large working buffer of the
// decoder; each library's own memory cap is set from it as well. A budget, when given,
// bounds the time: the work a decode does is taken from it, and running out is an error.
struct DecodeLimits {
  std::uint32_t max_width = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_height = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t max_alloc_bytes = 0;
  WorkBudget* budget = nullptr;
};

// Preview pictures: 20,000 pixels per side, 256 MiB.
inline constexpr DecodeLimits kPreviewDecodeLimits{20'000, 20'000, std::uint64_t{256} << 20};

// Decodes one still picture (the first frame of an animation). No orientation tag is applied.
std::expected<Image, std::string> decode_image(std::span<const std::byte> bytes, ImageFormat format,
                                               const DecodeLimits& limits);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The size that fits inside box_width x box_height with the aspect ratio kept, enlarging
// as well as reducing: scale = min(box_w / w, box_h / h) in double precision, each side
// rounded to nearest (halves away from zero) and at least 1. Zero sides give {0, 0}.
ImageSize fit_inside(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                     std::uint32_t box_height) noexcept;

// The same fit, computed exactly in integers: a side that is exactly half a pixel rounds up
// even where a double product would land just below the half (352 x 11 in 240 gives 240 x 8).
ImageSize fit_inside_exact(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                           std::uint32_t box_height) noexcept;

// Area averaging (box filter) to exactly width x height, each axis on its own. Reducing, a
// target pixel is the mean of the whole source pixels of its block (block edges at
// floor(i * src / dst), so every source pixel counts once, with equal weight); enlarging,
// it mixes the one or two source pixels it overlaps, weighted by the overlap. Sums are
// exact integers, rounded to nearest once at the end. Colour is averaged weighted by
// alpha, so transparent pixels lend no colour to their neighbours; a fully transparent
// result pixel has colour 0. Layout and bit depth are kept. Zero sizes give an empty image.
Image resize_area(const Image& source, std::uint32_t width, std::uint32_t height);

// A picture reduced to fit inside edge x edge: the same pixels as decode_image, then
// fit_inside_exact and resize_area, but a canvas that the data leaves mostly undrawn (a
// run-length BMP that ends early, a small GIF frame on a large screen) is never filled
// in: its undrawn part is averaged as the one colour it is defined to have. Nothing when
// the picture fits the box already.
std::expected<std::optional<Image>, std::string> decode_reduced(std::span<const std::byte> bytes, ImageFormat format,
                                                                const DecodeLimits& limits, std::uint32_t edge);

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
};

// 8-bit RGB: grey spreads to three channels, 16-bit samples scale by 255/65535 (rounded).
// Without a background any alpha channel is dropped; with one, each pixel is composited
// over it.
Image to_rgb8(const Image& image, std::optional<Rgb8> background = std::nullopt);

struct JpegSettings {
  int quality = 75;              // 1..100; the ITU-T T.81 Annex K tables, libjpeg scaling
  bool subsample_chroma = true;  // 4:2:0 when true, 4:4:4 (every component 1x1) when false
  bool optimize_huffman = true;  // false: the standard Annex K Huffman tables
};
// Preview pictures: quality 75, baseline, 4:2:0, optimised Huffman tables.
inline constexpr JpegSettings kPreviewJpeg{75, true, true};

// Baseline JPEG from an 8-bit RGB image.
std::expected<std::vector<std::byte>, std::string> encode_jpeg(const Image& rgb8, const JpegSettings& settings);

// PNG in the image's own layout and bit depth, libpng's default compression and filters.
std::expected<std::vector<std::byte>, std::string> encode_png(const Image& image);

}  // namespace pagefold
