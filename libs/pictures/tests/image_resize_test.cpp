/*
 * Tests sizing and pixel arithmetic. fit_inside and fit_inside_exact shrink or enlarge a size to
 * fill a box while keeping its aspect ratio. resize_area averages whole pixel blocks when
 * reducing, weights by overlap when enlarging, and weights colour by alpha. to_rgb8 turns any
 * layout and depth into 8-bit RGB, optionally over a background. reference_reduce is a slow,
 * direct block average that resize_area must equal sample for sample.
 */
#include <gtest/gtest.h>

#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

TEST(FitInside, SizesAndRounding) {
  struct Case {
    std::uint32_t w, h, box;
    ImageSize want;
  };
  // 3000 x 2000 in 240 gives 2000 x 240 / 3000 = 160. 10,000 x 20 gives 0.48, kept at 1 rather
  // than 0. 3 x 1 in 64 gives 21.3, so 21. Small pictures such as 100 x 50 are enlarged to fill
  // the box. A zero side or a zero box gives 0 x 0.
  const Case cases[] = {
      {240, 240, 240, {240, 240}},
      {241, 10, 240, {240, 10}},
      {10'000, 20, 240, {240, 1}},
      {3000, 2000, 240, {240, 160}},
      {2000, 3000, 240, {160, 240}},
      {100, 50, 240, {240, 120}},
      {1000, 10, 64, {64, 1}},
      {3, 1, 64, {64, 21}},
      {1, 1, 400, {400, 400}},
      {480, 3, 240, {240, 2}},  // 1.5 rounds away from zero
      {4, 3, 2, {2, 2}},        // 1.5 again, on the other side
      {20'000, 1, 240, {240, 1}},
      {0, 5, 240, {0, 0}},
      {5, 5, 0, {0, 0}},
  };
  for (const auto& c : cases) {
    // Both functions must agree on every case of the table. Only the exact one is held to the 7.5
    // case below.
    EXPECT_EQ(fit_inside(c.w, c.h, c.box, c.box), c.want) << c.w << "x" << c.h << " in " << c.box;
    EXPECT_EQ(fit_inside_exact(c.w, c.h, c.box, c.box), c.want) << c.w << "x" << c.h << " in " << c.box;
  }
  // 11 x 240 / 352 is exactly 7.5; the double product lands just below it.
  EXPECT_EQ(fit_inside_exact(352, 11, 240, 240), (ImageSize{240, 8}));
  // The same case transposed, so height-limited pictures round the same way.
  EXPECT_EQ(fit_inside_exact(11, 352, 240, 240), (ImageSize{8, 240}));
}

Image grey_row(std::vector<std::uint8_t> v) {
  // A single 8-bit grey row built from the given samples.
  Image img;
  img.width = static_cast<std::uint32_t>(v.size());
  img.height = 1;
  img.layout = PixelLayout::Gray;
  img.samples8 = std::move(v);
  return img;
}

TEST(ResizeArea, ReducesByWholePixelBlocksRoundedToNearest) {
  // (10 + 20) / 2 = 15, and (30 + 41) / 2 = 35.5 rounds up to 36.
  EXPECT_EQ(resize_area(grey_row({10, 20, 30, 41}), 2, 1).samples8, (std::vector<std::uint8_t>{15, 36}));
  // 5 -> 2: blocks [0, 2) and [2, 5), every source pixel counted once.
  EXPECT_EQ(resize_area(grey_row({0, 10, 30, 60, 90}), 2, 1).samples8, (std::vector<std::uint8_t>{5, 60}));

  Image square = pattern(3, 3, PixelLayout::Gray);
  unsigned sum = 0;
  for (auto v : square.samples8) sum += v;
  // One target pixel covers all nine, so the result is the rounded mean: adding 4 before dividing
  // by 9.
  EXPECT_EQ(resize_area(square, 1, 1).samples8, (std::vector<std::uint8_t>{static_cast<std::uint8_t>((sum + 4) / 9)}));

  const Image same = pattern(17, 9, PixelLayout::Rgba);
  // Equal sizes make every block one pixel, so samples pass through unchanged.
  EXPECT_EQ(resize_area(same, 17, 9).samples8, same.samples8);
}

// Straightforward reduction by blocks, alpha-weighted colour: what resize_area must match
// exactly, whichever order it sums in.
std::vector<std::uint8_t> reference_reduce(const Image& img, std::uint32_t dw, std::uint32_t dh) {
  const unsigned ch = img.channels();
  const bool alpha = img.has_alpha();
  std::vector<std::uint8_t> out;
  for (std::uint64_t ty = 0; ty < dh; ++ty) {
    for (std::uint64_t tx = 0; tx < dw; ++tx) {
      // Block edges are floor(t * size / target). For 37 columns into 5 they fall at 0, 7, 14, 22,
      // 29 and 37. Meant for reduction: enlarging gives empty blocks, which yield 0.
      const std::uint64_t x0 = tx * img.width / dw, x1 = (tx + 1) * img.width / dw;
      const std::uint64_t y0 = ty * img.height / dh, y1 = (ty + 1) * img.height / dh;
      std::uint64_t sum[4] = {}, alpha_sum = 0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) {
          const std::uint8_t* p = img.samples8.data() + (y * img.width + x) * ch;
          // Without alpha every pixel weighs 1, so alpha_sum ends equal to n.
          const std::uint64_t a = alpha ? p[ch - 1] : 1;
          for (unsigned c = 0; c < ch; ++c) sum[c] += (alpha && c + 1 < ch) ? a * p[c] : p[c];
          alpha_sum += a;
        }
      }
      const std::uint64_t n = (x1 - x0) * (y1 - y0);
      for (unsigned c = 0; c < ch; ++c) {
        const bool colour = alpha && c + 1 < ch;
        // Colour channels divide by the alpha sum, and the alpha channel by the pixel count. A
        // block with zero total alpha yields colour 0.
        const std::uint64_t den = colour ? alpha_sum : n;
        out.push_back(den == 0 ? 0 : static_cast<std::uint8_t>((sum[c] + den / 2) / den));
      }
    }
  }
  return out;
}

TEST(ResizeArea, MatchesBlockAveragesForOrdinaryAndVeryWidePictures) {
  const Image rgba = pattern(37, 23, PixelLayout::Rgba);
  EXPECT_EQ(resize_area(rgba, 5, 4).samples8, reference_reduce(rgba, 5, 4));
  // Wide enough that per-column sums would outgrow the picture: summed the other way round.
  const Image wide_grey = pattern(2'100'000, 2, PixelLayout::Gray);
  EXPECT_EQ(resize_area(wide_grey, 7, 1).samples8, reference_reduce(wide_grey, 7, 1));
  const Image wide_rgba = pattern(600'000, 1, PixelLayout::Rgba);
  // 600,000 columns into 9 gives blocks of 66,666 or 66,667 pixels.
  EXPECT_EQ(resize_area(wide_rgba, 9, 1).samples8, reference_reduce(wide_rgba, 9, 1));
}

TEST(ResizeArea, EnlargesByOverlapWeights) {
  // 2 -> 3: the middle target pixel straddles both sources equally.
  EXPECT_EQ(resize_area(grey_row({0, 90}), 3, 1).samples8, (std::vector<std::uint8_t>{0, 45, 90}));
  // A 1 x 1 picture grown to 400 x 400 must still be exactly its colour at the far corner, with
  // 480,000 samples.
  const Image big = resize_area(solid(1, 1, {7, 8, 9}), 400, 400);
  ASSERT_EQ(big.samples8.size(), 400u * 400 * 3);
  EXPECT_EQ(rgb_at(big, 399, 399), (std::vector<std::uint8_t>{7, 8, 9}));
  // 64 x 21 is what fit_inside gives for 3 x 1 in a 64 box.
  EXPECT_EQ(resize_area(solid(3, 1, {1, 2, 3}), 64, 21).width, 64u);
}

TEST(ResizeArea, TransparentPixelsLendNoColour) {
  Image img = solid(2, 1, {255, 0, 0, 255});
  img.samples8[4] = 0;  // second pixel: fully transparent blue
  img.samples8[6] = 255;
  img.samples8[7] = 0;
  // Only the opaque red carries colour. Alpha is (255 + 0) / 2 = 127.5, rounded to 128.
  EXPECT_EQ(resize_area(img, 1, 1).samples8, (std::vector<std::uint8_t>{255, 0, 0, 128}));

  // A quarter-opaque white beside an opaque black: colour weighted 1:4.
  Image ga;
  ga.width = 2;
  ga.height = 1;
  ga.layout = PixelLayout::GrayAlpha;
  ga.samples8 = {255, 64, 0, 255};
  // Colour is (255 x 64 + 0 x 255) / 319 = 51.2, so 51. Alpha is (64 + 255) / 2 = 159.5, so 160.
  EXPECT_EQ(resize_area(ga, 1, 1).samples8, (std::vector<std::uint8_t>{51, 160}));

  // Total alpha is zero in every block, so even the colour samples come out 0.
  EXPECT_EQ(resize_area(solid(4, 4, {9, 9, 9, 0}), 2, 2).samples8, std::vector<std::uint8_t>(16, 0));
}

TEST(ResizeArea, SixteenBitStaysSixteenBit) {
  Image img;
  img.width = 2;
  img.height = 1;
  img.layout = PixelLayout::Gray;
  img.bit_depth = 16;
  img.samples16 = {1000, 60001};
  const Image got = resize_area(img, 1, 1);
  EXPECT_EQ(got.bit_depth, 16);
  // (1000 + 60001) / 2 = 30500.5 rounds up, and the result is not reduced to 8 bits.
  EXPECT_EQ(got.samples16, (std::vector<std::uint16_t>{30501}));
}

TEST(ResizeArea, MalformedOrEmptyGivesEmpty) {
  Image bad = solid(4, 4, {1, 2, 3});
  bad.samples8.pop_back();
  // One sample short of 4 x 4 x 3 already makes the input unusable.
  EXPECT_TRUE(resize_area(bad, 2, 2).samples8.empty());
  EXPECT_TRUE(resize_area(solid(4, 4, {1, 2, 3}), 0, 2).samples8.empty());
}

TEST(ToRgb8, GreySixteenBitAlphaAndBackground) {
  Image grey;
  grey.width = 3;
  grey.height = 1;
  grey.layout = PixelLayout::GrayAlpha;
  grey.bit_depth = 16;
  grey.samples16 = {65535, 65535, 32896, 0, 0, 32768};
  // Pairs are (grey, alpha). With no background, alpha is dropped and 16 bits map to 8 by /257:
  // 32896 gives 128. With white, the alpha-0 pixel becomes 255, and black at alpha 32768/65535
  // gives 255 x 32767/65535 = 127.5, written as 127.
  EXPECT_EQ(to_rgb8(grey).samples8, (std::vector<std::uint8_t>{255, 255, 255, 128, 128, 128, 0, 0, 0}));
  EXPECT_EQ(to_rgb8(grey, Rgb8{255, 255, 255}).samples8,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 127, 127, 127}));

  Image rgba = solid(1, 1, {10, 20, 30, 0});
  EXPECT_EQ(to_rgb8(rgba).samples8, (std::vector<std::uint8_t>{10, 20, 30}));
  // A fully transparent pixel keeps its own colour without a background and takes the background's
  // colour with one.
  EXPECT_EQ(to_rgb8(rgba, Rgb8{1, 2, 3}).samples8, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace pagefold
