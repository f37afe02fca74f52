/*
 * Exercises make_thumbnail, which decodes bytes with the decoder for the given format, scales the
 * picture to fit a square box of the given edge and encodes a JPEG. The tests check sizes and
 * tables, white for transparency, and which inputs fail.
 */
#include <gtest/gtest.h>

#include "commands/thumbnails.hpp"
#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold::app {
namespace {

using namespace testing_images;

TEST(MakeThumbnail, FitsTheBoxEnlargingToo) {
  struct Case {
    std::uint32_t w, h, edge, want_w, want_h;
  };
  // The longer side becomes the edge even when that enlarges: 3x1 at 64 gives 64x21 (64/3 = 21.3),
  // and 1000x10 gives 64x1 rather than a zero height.
  for (const auto& c : {Case{100, 50, 240, 240, 120}, Case{1000, 10, 64, 64, 1}, Case{3, 1, 64, 64, 21},
                        Case{1, 1, 400, 400, 400}, Case{640, 480, 400, 400, 300}}) {
    auto thumb = make_thumbnail(png_of(pattern(c.w, c.h, PixelLayout::Rgba)), ImageFormat::Png, c.edge);
    ASSERT_TRUE(thumb.has_value()) << thumb.error();
    EXPECT_EQ(thumb->width, c.want_w);
    EXPECT_EQ(thumb->height, c.want_h);
    JpegFacts f;
    ASSERT_TRUE(read_facts(thumb->jpeg, f));
    EXPECT_EQ(f.width, c.want_w);
    EXPECT_EQ(f.height, c.want_h);
    EXPECT_EQ(f.sampling[1][0], 1);
    // Quality 72 scales the Annex K tables to 56 percent (200 - 2*72), so the first luminance
    // value must match that scaling.
    EXPECT_EQ(f.luminance[0], scaled(kLuminance[0], 56));
  }
}

TEST(MakeThumbnail, TransparencyShowsWhiteAndWrongFormatFails) {
  auto clear = make_thumbnail(png_of(solid(8, 8, {0, 0, 0, 0})), ImageFormat::Png, 64);
  ASSERT_TRUE(clear.has_value());
  auto back = decode_image(clear->jpeg, ImageFormat::Jpeg, kThumbnailDecodeLimits);
  ASSERT_TRUE(back.has_value());
  EXPECT_GE(back->samples8[0], 250);

  EXPECT_FALSE(make_thumbnail(png_of(pattern(8, 8)), ImageFormat::Jpeg, 64).has_value());
  EXPECT_FALSE(make_thumbnail({}, ImageFormat::Png, 64).has_value());
  EXPECT_FALSE(make_thumbnail(png_of(pattern(8, 8)), ImageFormat::Png, 0).has_value());
  // Each format's decoder serves its extension.
  EXPECT_TRUE(make_thumbnail(jpeg_of(pattern(30, 20)), ImageFormat::Jpeg, 64).has_value());
  EXPECT_TRUE(make_thumbnail(tiff_raw(2, 1, 3, 2, {1, 2, 3, 4, 5, 6}), ImageFormat::Tiff, 64).has_value());
}

}  // namespace
}  // namespace pagefold::app
