// Pictures that declare far more work than their bytes: every step of it is paid from the
// budget before it is done, and structures no real picture has are damage, refused before
// any of the work. Every picture is charged at least for the work it makes a decoder do,
// counted from how it was built.
#include <gtest/gtest.h>

#include "image_internal.hpp"
#include "image_test_fixtures.hpp"
#include "image_work.hpp"
#include "pagefold/pictures/image.hpp"
#include "picture_grid.hpp"

namespace pagefold {
namespace {

using namespace testing_images;
namespace work = image_detail::work;

constexpr std::uint64_t kAll = std::uint64_t{1} << 50;

constexpr std::uint64_t in_units(std::uint64_t w) {
  return (w + image_detail::kWorkPerUnit - 1) / image_detail::kWorkPerUnit;
}

// A grey progressive JPEG's blocks, each kept for all its scans, each decoded in every one
// of them at the cost of the scan's band.
std::uint64_t scan_work(std::uint64_t blocks, std::uint64_t scans, std::uint64_t band) {
  return blocks * work::kJpegBufferBlock + scans * blocks * (work::kJpegScanBlock + band * work::kJpegScanCoefficient);
}

TEST(PictureWork, IsPaidBeforeItIsDoneWhateverThePictureDeclares) {
  struct Case {
    const char* name;
    ImageFormat format;
    ByteVec bytes;
    std::uint64_t budget;
    bool decodes;
    std::uint64_t min_spent;
    std::uint64_t max_spent;
  };
  GifFrame frame{0, 0, 60, 40, false, -1, std::vector<GifPixelType>(2400, 1)};
  RawPng interlaced;
  interlaced.width = 3000;
  interlaced.height = 3000;
  interlaced.bit_depth = 1;
  interlaced.interlaced = true;
  interlaced.compression_level = 9;
  interlaced.rows.assign(3000, std::vector<png_byte>(375, 0x5A));
  const std::uint64_t blocks = 125 * 125;
  // What a 1000 x 1000 grey picture costs once its scans are in.
  const std::uint64_t output = 1'000'000 * (work::kFreshByte + work::kJpegPixel) + blocks * work::kJpegBlock +
                               1000 * 2 * work::kJpegRowPerComponent;
  const std::uint64_t start = in_units(work::kJpegCall);
  const Case cases[] = {
      {"jpeg: 500 refinement scans over 9000 x 9000", ImageFormat::Jpeg, jpeg_scan_bomb(9000, 9000, 500), kAll, false,
       0, start},
      {"jpeg: 65 scans", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 65), kAll, false, 0, start},
      {"jpeg: 64 scans, each paid for", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 64), kAll, true,
       in_units(scan_work(blocks, 64, 63) + output), in_units(scan_work(blocks, 64, 63) + output) + start + 1},
      {"jpeg: 64 scans, a budget for three", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 64),
       start + in_units(scan_work(blocks, 3, 63)), false, start + in_units(scan_work(blocks, 3, 63)) - 125,
       start + in_units(scan_work(blocks, 3, 63))},
      // One coefficient a scan, each refined bit by bit as a valid progression may.
      {"jpeg: 64 single-coefficient scans", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 64, true), kAll, true,
       in_units(scan_work(blocks, 64, 1) + output), in_units(scan_work(blocks, 64, 1) + output) + start + 1},
      {"gif: 3000 frames, only the first drawn", ImageFormat::Gif,
       gif_of(60, 40, kGifColours, std::vector<GifFrame>(3000, frame)), kAll, true,
       in_units(work::kGifCall + 40 * (60 * work::kGifPixel + work::kGifRow)),
       in_units(work::kGifCall + 40 * (60 * work::kGifPixel + work::kGifRow))},
      {"png: seven passes over 3000 x 3000", ImageFormat::Png, png_raw(interlaced), kAll, true,
       in_units(work::kPngCall + 9'000'000 * (work::kPngByte + work::kPngInterlacedPixel) +
                3000 * work::kPngInterlacedRow),
       in_units(work::kPngCall + 9'000'000 * (work::kPngByte + work::kPngInterlacedPixel) +
                3000 * work::kPngInterlacedRow)},
  };
  for (const auto& c : cases) {
    WorkBudget budget(c.budget);
    DecodeLimits limits = kPreviewDecodeLimits;
    limits.budget = &budget;
    EXPECT_EQ(decode_reduced(c.bytes, c.format, limits, 240).has_value(), c.decodes) << c.name;
    EXPECT_GE(budget.spent(), c.min_spent) << c.name;
    EXPECT_LE(budget.spent(), c.max_spent) << c.name;
  }
}

// The least each step of the work costs, in units: some 85% of what the calibration
// measured it at (engine/bench/picture_cost_bench), per kind of picture.
struct LeastCosts {
  double start;
  double byte;  // of the decoded pixels, as the decoder writes them
  double pixel;
  double row_call;    // a row decoded, or one pass's row of an interlaced PNG
  double block;       // JPEG: made into pixels
  double scan_block;  // JPEG read in several scans: a block of one scan...
  double kept_block;  // ...and its coefficients, kept for all of them
  double smoothed_block;
};

LeastCosts least_costs(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return {850, 0.21, 0.06, 1.7, 1.9, 1.4, 20, 7.3};
    case ImageFormat::Png: return {1700, 0.62, 0, 0.73, 0, 0, 0, 0};
    case ImageFormat::Gif: return {590, 0, 1.45, 3.6, 0, 0, 0, 0};
    default: return {255, 0, 0.93, 0.36, 0, 0, 0, 0};
  }
}

// Over the calibration grid (every kind, its components, sampling, progressions,
// transparency, interlace, filters, palettes, frames, bit counts and shapes, built small),
// the units charged cover every step of the work, counted from how the picture was built:
// a start, every byte and pixel decoded, every row (every pass's rows), every block made
// into pixels, every block of every scan and the coefficients kept for them, and every
// block smoothed.
TEST(PictureWork, EveryPathIsChargedAtLeastForItsWork) {
  int checked = 0;
  for (const auto& cell : picture_grid(160, 1200)) {
    const ByteVec bytes = cell.make();
    WorkBudget budget(kAll);
    DecodeLimits limits = kPreviewDecodeLimits;
    limits.budget = &budget;
    const auto got = decode_reduced(bytes, cell.format, limits, 16);
    ASSERT_TRUE(got.has_value()) << cell.name << ": " << got.error();
    const GridWork& w = cell.work;
    const LeastCosts c = least_costs(cell.format);
    const auto n = [](std::uint64_t v) { return static_cast<double>(v); };
    double least = c.start + c.byte * n(w.bytes) + c.pixel * n(w.pixels) + c.row_call * n(w.row_calls) +
                   c.block * n(w.output_blocks);
    if (w.scan_blocks > 0) least += c.scan_block * n(w.scan_blocks) + c.kept_block * n(w.output_blocks);
    if (w.smoothed) least += c.smoothed_block * n(w.output_blocks);
    EXPECT_GE(n(budget.spent()), least) << cell.name;
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

}  // namespace
}  // namespace pagefold
