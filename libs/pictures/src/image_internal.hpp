// Pieces shared by the picture module's decoders and encoders; not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pagefold/pictures/image.hpp"

namespace pagefold::image_detail {

using ByteSpan = std::span<const std::byte>;
using DecodeResult = std::expected<Image, std::string>;
using EncodeResult = std::expected<std::vector<std::byte>, std::string>;

// width * height * channels * bytes_per_sample, or nothing when it does not fit 64 bits.
std::optional<std::uint64_t> pixel_bytes(std::uint64_t width, std::uint64_t height, unsigned channels,
                                         unsigned bytes_per_sample) noexcept;

// Why a picture of this size, whose decoding allocates `alloc` bytes (nothing: too many to
// count), breaks the limits; nothing when it keeps them. Checked before any large allocation.
std::optional<std::string> limit_error(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> alloc,
                                       const DecodeLimits& limits);

// An image of the given shape with its sample buffer allocated (zeroed). May throw
// std::bad_alloc; decode_image turns that into an error.
Image allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::uint8_t bit_depth);

// RGBA 8-bit whose every alpha is 255 becomes RGB in place; anything else is left alone.
void drop_opaque_alpha(Image& image) noexcept;

// Takes `units` from the limits' budget, if there is one. False: the decode must stop.
bool take_work(const DecodeLimits& limits, std::uint64_t units) noexcept;
inline constexpr const char* kOverBudget = "the run has no picture work left for this picture";

// The work of one decode, taken from the budget before it is done, in 1/kWorkPerUnit of a
// unit (the rates in image_work.hpp). The running total is charged rounded up, so many
// small takes cost what their sum does.
inline constexpr std::uint64_t kWorkPerUnit = 256;

class WorkMeter {
 public:
  explicit WorkMeter(const DecodeLimits& limits) noexcept : limits_(&limits) {}

  // False when the budget cannot pay: the decode must stop.
  bool take(std::uint64_t work) noexcept {
    if (__builtin_add_overflow(owed_, work, &owed_)) owed_ = UINT64_MAX;
    const std::uint64_t due = owed_ / kWorkPerUnit + (owed_ % kWorkPerUnit != 0 ? 1 : 0);
    if (due == charged_) return true;
    if (!take_work(*limits_, due - charged_)) return false;
    charged_ = due;
    return true;
  }
  // Units the budget can still pay.
  std::uint64_t left() const noexcept {
    if (limits_->budget == nullptr) return UINT64_MAX;
    return limits_->budget->left();
  }

 private:
  const DecodeLimits* limits_;
  std::uint64_t owed_ = 0;
  std::uint64_t charged_ = 0;
};

// An 8-bit picture of which only some rows, and of each row only one stretch of columns,
// were drawn; every other pixel is `fill`. Rows are in ascending y, one entry per y at most.
struct SparseRow {
  std::uint32_t y = 0;
  std::uint32_t x0 = 0;
  std::vector<std::uint8_t> samples;  // (x1 - x0) pixels, interleaved

  std::uint32_t x1(unsigned channels) const noexcept {
    return x0 + static_cast<std::uint32_t>(samples.size() / channels);
  }
};

struct SparseImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  std::uint8_t fill[4] = {};
  std::vector<SparseRow> rows;

  unsigned channels() const noexcept { return static_cast<unsigned>(layout); }
};

// The whole picture. May throw std::bad_alloc.
Image densify(const SparseImage& sparse);

// Exactly resize_area(densify(sparse), width, height), at a cost that grows with the drawn
// pixels and the target, not with the canvas.
Image resize_sparse(const SparseImage& sparse, std::uint32_t width, std::uint32_t height);

// Run-length BMPs come back sparse, every other BMP whole; GIFs always sparse (the first
// frame on its screen).
std::expected<std::variant<Image, SparseImage>, std::string> decode_bmp_any(ByteSpan bytes, const DecodeLimits& limits);
std::expected<SparseImage, std::string> decode_gif_sparse(ByteSpan bytes, const DecodeLimits& limits);

// One scan as its header declares it: which components (by id) and, in a progressive
// file, which band of coefficients.
struct JpegScanHeader {
  std::uint8_t component_ids[4] = {};
  unsigned components = 0;
  unsigned first_coefficient = 0;
  unsigned last_coefficient = 63;
};

// The scan headers of a JPEG in file order, found by walking its markers as libjpeg does
// (segments by their length, entropy-coded data up to the next marker) without decoding.
// Stops at EOI, at the end of the bytes, at a header libjpeg would refuse, or once it has
// found max_scans + 1.
std::vector<JpegScanHeader> jpeg_scan_headers(ByteSpan bytes, std::size_t max_scans);

DecodeResult decode_png(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_jpeg(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_gif(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_bmp(ByteSpan bytes, const DecodeLimits& limits);
DecodeResult decode_tiff(ByteSpan bytes, const DecodeLimits& limits);

}  // namespace pagefold::image_detail
