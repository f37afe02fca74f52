// Pictures that declare far more work than their bytes: every step of it is paid from the
// budget before it is done, and structures no real picture has are damage, refused before
// any of the work. Every picture is charged at least for the work it makes a decoder do,
// counted from how it was built.
#include <gtest/gtest.h>

#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"
#include "picture_grid.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

constexpr std::uint64_t kAll = std::uint64_t{1} << 50;

// The calibration's costs, pinned here as engine/bench/picture_cost_bench measured them,
// in units: a JPEG decode's start, the coefficients of every block kept while scans come in,
// a block of a scan and each coefficient of its band (a refinement's dearer), a block made
// into pixels, a grey pixel written, a row and a column of output.
constexpr std::uint64_t kJpegStart = 50'000;
constexpr double kKeptBlock = 36;
constexpr double kScanBlock = 2.2;
constexpr double kFirstCoefficient = 0.035;
constexpr double kRefinedCoefficient = 0.12;
constexpr double kOutputBlock = 2.25;
constexpr double kGreyPixel = 0.25 + 0.07;
constexpr double kGreyRow = 2 * 6;
constexpr double kGreyColumn = 12;
constexpr double kJpegByte = 2;

// A grey progressive JPEG of `side` x `side`: its blocks kept, decoded in `firsts` first
// scans and `refinements` refining scans of a band of `band` coefficients, and made into
// pixels.
double grey_scan_units(std::uint64_t side, std::uint64_t firsts, std::uint64_t refinements, std::uint64_t band,
                       std::size_t bytes) {
  const double blocks = static_cast<double>((side + 7) / 8 * ((side + 7) / 8));
  const double n = static_cast<double>(side);
  return kJpegStart + kJpegByte * static_cast<double>(bytes) + blocks * kKeptBlock +
         static_cast<double>(firsts) * blocks * (kScanBlock + static_cast<double>(band) * kFirstCoefficient) +
         static_cast<double>(refinements) * blocks * (kScanBlock + static_cast<double>(band) * kRefinedCoefficient) +
         blocks * kOutputBlock + n * n * kGreyPixel + n * kGreyRow + n * kGreyColumn;
}

TEST(PictureWork, IsPaidBeforeItIsDoneWhateverThePictureDeclares) {
  struct Case {
    const char* name;
    ImageFormat format;
    ByteVec bytes;
    std::uint64_t budget;
    bool decodes;
    double least;
    double most;
  };
  GifFrame frame{0, 0, 60, 40, false, -1, std::vector<GifPixelType>(2400, 1)};
  RawPng interlaced;
  interlaced.width = 3000;
  interlaced.height = 3000;
  interlaced.bit_depth = 1;
  interlaced.interlaced = true;
  interlaced.compression_level = 9;
  interlaced.rows.assign(3000, std::vector<png_byte>(375, 0x5A));
  const ByteVec refined = jpeg_scan_bomb(1000, 1000, 64);
  const ByteVec single = jpeg_scan_bomb(1000, 1000, 64, true);
  const double blocks = 125 * 125;
  // What three scans of the 64 cost: the start, the kept blocks and the first three scans.
  const double three = kJpegStart + kJpegByte * static_cast<double>(refined.size()) + blocks * kKeptBlock +
                       blocks * (kScanBlock + 63 * kFirstCoefficient) +
                       2 * blocks * (kScanBlock + 63 * kRefinedCoefficient);
  // A GIF's start, the screen's 40 rows and the first frame's 2400 pixels in 40 rows; a PNG's
  // start, 9,000,000 pixels stored a bit each in rows of one-byte pixels (dearer to unfilter,
  // cheaper to place), unpacked, written a byte each and placed by seven passes, in 3000 rows.
  const double gif = 14'000 + 40 * 20 + 2400 * 3 + 40 * 20;
  const double png = 24'000 + 9'000'000 / 8 * (1.02 + 0.15) + 9'000'000 * (0.4 + 0.56 - 0.15 + 0.25) + 3000 * 30;
  const Case cases[] = {
      {"jpeg: 500 refinement scans over 9000 x 9000", ImageFormat::Jpeg, jpeg_scan_bomb(9000, 9000, 500), kAll, false,
       0, kJpegStart},
      {"jpeg: 65 scans", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 65), kAll, false, 0, kJpegStart},
      {"jpeg: 64 scans, each paid for", ImageFormat::Jpeg, refined, kAll, true,
       grey_scan_units(1000, 1, 63, 63, refined.size()), grey_scan_units(1000, 1, 63, 63, refined.size()) + 2},
      {"jpeg: 64 scans, a budget for three", ImageFormat::Jpeg, refined, static_cast<std::uint64_t>(three), false,
       three - 125 * (kScanBlock + 63 * kRefinedCoefficient) - 1, three},
      // One coefficient a scan, each refined bit by bit as a valid progression may: five
      // coefficients' first scans, each but the last refined thirteen times.
      {"jpeg: 64 single-coefficient scans", ImageFormat::Jpeg, single, kAll, true,
       grey_scan_units(1000, 5, 59, 1, single.size()), grey_scan_units(1000, 5, 59, 1, single.size()) + 2},
      {"gif: 3000 frames, only the first drawn", ImageFormat::Gif,
       gif_of(60, 40, kGifColours, std::vector<GifFrame>(3000, frame)), kAll, true, gif, gif + 1},
      {"png: seven passes over 3000 x 3000", ImageFormat::Png, png_raw(interlaced), kAll, true, png, png + 1},
  };
  for (const auto& c : cases) {
    WorkBudget budget(c.budget);
    DecodeLimits limits = kPreviewDecodeLimits;
    limits.budget = &budget;
    EXPECT_EQ(decode_reduced(c.bytes, c.format, limits, 240).has_value(), c.decodes) << c.name;
    // The rates are kept to 1/256 of a unit: within 1% of the pinned figures.
    EXPECT_GE(static_cast<double>(budget.spent()), c.least * 0.99) << c.name;
    EXPECT_LE(static_cast<double>(budget.spent()), c.most * 1.01) << c.name;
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
  double restart;                 // JPEG: a restart interval begun
  double coefficient;             // JPEG: a coefficient position visited by a scan read apart from output...
  double arithmetic_coefficient;  // ...or by the arithmetic decoder anywhere
  // JPEG: a byte of the file, as data read in one scan with pixels made, read in several
  // scans first, or arithmetic-coded
  double data_byte;
  double scans_data_byte;
  double arithmetic_data_byte;
};

LeastCosts least_costs(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return {42'500, 0.21, 0.06, 10, 1.9, 1.85, 30, 11.9, 2.1, 0.03, 6.8, 3.8, 10.6, 35.7};
    case ImageFormat::Png: return {20'400, 0.34, 0, 3.6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    case ImageFormat::Gif: return {11'900, 0, 2.55, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    default: return {510, 0, 0.93, 5.95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
}

// Over the calibration grid (every kind, its components, sampling, scans, coders, restart
// intervals, transparency, interlace, filters, palettes, frames, bit counts and shapes,
// whole, cut short or without an end, built small), the units charged cover every step of
// the work, counted from how the picture was built: a start, every byte and pixel decoded,
// every row (every pass's rows), every block made into pixels, every block of every scan
// and the coefficients kept for them and visited, every restart, every block smoothed, and
// every byte of a JPEG's data at what the busiest content costs to decode.
// Pictures that fail part way are charged at least for what ran before.
TEST(PictureWork, EveryPathIsChargedAtLeastForItsWork) {
  int checked = 0;
  for (const auto& cell : picture_grid(160, 1200)) {
    const ByteVec bytes = cell.make();
    WorkBudget budget(kAll);
    DecodeLimits limits = kPreviewDecodeLimits;
    limits.budget = &budget;
    const auto got = decode_reduced(bytes, cell.format, limits, 16);
    const GridWork& w = cell.work;
    if (w.output && cell.name.find("cut short") == std::string::npos && cell.name.find("bomb") != 0) {
      EXPECT_TRUE(got.has_value()) << cell.name << ": " << got.error();
    }
    const LeastCosts c = least_costs(cell.format);
    const auto n = [](std::uint64_t v) { return static_cast<double>(v); };
    double least = c.start + c.byte * n(w.bytes) + c.pixel * n(w.pixels) + c.row_call * n(w.row_calls) +
                   c.block * n(w.output_blocks);
    least += c.scan_block * n(w.scan_blocks) + c.kept_block * n(w.kept_blocks);
    if (w.smoothed) least += c.smoothed_block * n(w.output_blocks);
    least += c.restart * n(w.restarts);
    if (w.arithmetic) {
      least += c.arithmetic_coefficient * n(w.coefficients);
    } else if (w.scan_blocks > 0) {
      least += c.coefficient * n(w.coefficients);
    }
    const double data_byte = w.arithmetic        ? c.arithmetic_data_byte
                             : w.kept_blocks > 0 ? c.scans_data_byte
                                                 : c.data_byte;
    least += data_byte * n(bytes.size());
    EXPECT_GE(n(budget.spent()), least) << cell.name;
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace pagefold
