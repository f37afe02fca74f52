// Pictures that declare far more work than their bytes: every step of it is paid from the
// budget before it is done, and structures no real picture has are damage, refused before
// any of the work.
#include <gtest/gtest.h>

#include "image_internal.hpp"
#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

constexpr std::uint64_t kAll = std::uint64_t{1} << 50;

// The refinement scans below cover 63 coefficients of each block: 79/4 units a block.
constexpr std::uint64_t refinement_scans(std::uint64_t scans, std::uint64_t blocks) { return scans * blocks * 79 / 4; }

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
  const std::uint64_t blocks_1000 = 125 * 125;
  const Case cases[] = {
      {"jpeg: 500 refinement scans over 9000 x 9000", ImageFormat::Jpeg, jpeg_scan_bomb(9000, 9000, 500), kAll, false,
       0, 0},
      {"jpeg: 65 scans", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 65), kAll, false, 0, 0},
      {"jpeg: 64 scans, each paid for", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 64), kAll, true,
       refinement_scans(64, blocks_1000), refinement_scans(64, blocks_1000) + 64 * 125 + 1'000'000},
      {"jpeg: 64 scans, a budget for three", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 64),
       refinement_scans(3, blocks_1000), false, refinement_scans(3, blocks_1000) - 2469,
       refinement_scans(3, blocks_1000)},
      // One coefficient a scan, each refined bit by bit as a valid progression may.
      {"jpeg: 64 single-coefficient scans", ImageFormat::Jpeg, jpeg_scan_bomb(1000, 1000, 64, true), kAll, true,
       64 * blocks_1000 * 17 / 4, 64 * (blocks_1000 * 17 / 4 + 125) + 1'000'000},
      {"gif: 3000 frames, only the first drawn", ImageFormat::Gif,
       gif_of(60, 40, kGifColours, std::vector<GifFrame>(3000, frame)), kAll, true, 4 * 2400, 4 * 2400},
      {"png: seven passes over 3000 x 3000", ImageFormat::Png, png_raw(interlaced), kAll, true, 2 * 9'000'000,
       2 * 9'000'000},
  };
  for (const auto& c : cases) {
    PixelBudget budget(c.budget);
    DecodeLimits limits = kPreviewDecodeLimits;
    limits.budget = &budget;
    EXPECT_EQ(decode_reduced(c.bytes, c.format, limits, 240).has_value(), c.decodes) << c.name;
    EXPECT_GE(budget.spent(), c.min_spent) << c.name;
    EXPECT_LE(budget.spent(), c.max_spent) << c.name;
  }
}

// The walk over the markers finds the scans libjpeg decodes, and only those: markers
// inside a comment and restart markers inside entropy-coded data start no scan.
TEST(JpegScanHeaders, AreTheScansLibjpegReads) {
  const Image colour = pattern(40, 24);
  const ByteVec progressive = jpeg_raw(40, 24, JCS_RGB, 3, colour.samples8, true);
  const auto scans = image_detail::jpeg_scan_headers(progressive, 64);
  ASSERT_EQ(scans.size(), 10u);  // libjpeg's own script for YCbCr
  EXPECT_EQ(scans[0].components, 3u);
  EXPECT_EQ(scans[1].components, 1u);
  EXPECT_EQ(scans[1].first_coefficient, 1u);
  EXPECT_EQ(scans[1].last_coefficient, 5u);

  ByteVec tricky = jpeg_of(pattern(16, 16));
  const ByteVec comment = bytes_of({0xFF, 0xFE, 0, 8, 0xFF, 0xDA, 0, 8, 1, 1});
  tricky.insert(tricky.begin() + 2, comment.begin(), comment.end());
  tricky.insert(tricky.end() - 2, {std::byte{0xFF}, std::byte{0xD0}, std::byte{0x12}});
  EXPECT_EQ(image_detail::jpeg_scan_headers(tricky, 64).size(), 1u);
  EXPECT_EQ(image_detail::jpeg_scan_headers(jpeg_scan_bomb(100, 100, 500), 64).size(), 65u);
  EXPECT_TRUE(decode_image(jpeg_scan_bomb(100, 100, 64), ImageFormat::Jpeg, kRoomy).has_value());
}

}  // namespace
}  // namespace pagefold
