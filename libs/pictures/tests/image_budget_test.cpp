// How much work a picture costs: reductions that skip the undrawn canvas must give the
// bytes of the full path, and pictures that declare a huge canvas over next to no data
// must cost next to nothing.
#include <gtest/gtest.h>

#include <random>

#include "image_internal.hpp"
#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {
namespace {

using namespace testing_images;
using image_detail::SparseImage;
using image_detail::SparseRow;

// Random sparse pictures against the full picture's resize, reducing and enlarging, with
// fills opaque, transparent and half transparent, rows empty, partial and whole.
TEST(ResizeSparse, GivesTheSameBytesAsResizingTheWholePicture) {
  std::mt19937 rng(2024);
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 400; ++round) {
    SparseImage s;
    s.width = pick(1, 60);
    s.height = pick(1, 60);
    s.layout = round % 2 ? PixelLayout::Rgba : PixelLayout::Rgb;
    const unsigned n = s.channels();
    for (unsigned c = 0; c < n; ++c) s.fill[c] = static_cast<std::uint8_t>(pick(0, 255));
    if (round % 8 == 1) s.fill[3] = 0;
    const std::uint32_t drawn = pick(0, 3) == 0 ? 0 : pick(1, s.height);
    for (std::uint32_t y = 0; y < s.height; ++y) {
      if (pick(0, s.height - 1) >= drawn) continue;
      SparseRow row;
      row.y = y;
      row.x0 = pick(0, s.width - 1);
      const std::uint32_t len = pick(1, s.width - row.x0);
      for (std::uint32_t i = 0; i < len * n; ++i) {
        row.samples.push_back(static_cast<std::uint8_t>(pick(0, 3) == 0 ? 0 : pick(0, 255)));
      }
      s.rows.push_back(std::move(row));
    }
    const Image whole = image_detail::densify(s);
    const std::uint32_t dw = pick(1, 80);
    const std::uint32_t dh = pick(1, 80);
    const Image want = resize_area(whole, dw, dh);
    const Image got = image_detail::resize_sparse(s, dw, dh);
    ASSERT_EQ(got.layout, want.layout);
    ASSERT_EQ(got.samples8, want.samples8)
        << "round " << round << ": " << s.width << "x" << s.height << " to " << dw << "x" << dh;
  }
}

// Run-length BMPs and GIFs take the sparse road in decode_reduced; the result must be the
// full decode, fitted and resized, byte for byte.
TEST(DecodeReduced, SparsePicturesMatchTheFullPath) {
  const std::vector<std::uint32_t> palette = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF, 0xABCDEF};
  auto rle = [&](std::int32_t w, std::int32_t h, std::uint16_t bpp, std::initializer_list<int> data) {
    RawBmp s;
    s.width = w;
    s.height = h;
    s.bpp = bpp;
    s.compression = bpp == 8 ? 1 : 2;
    s.palette = palette;
    s.pixel_data = bytes_of(data);
    return bmp_raw(s);
  };
  auto frame = [](int left, int top, int w, int h, bool interlaced, int transparent) {
    GifFrame f{left, top, w, h, interlaced, transparent, {}};
    for (int i = 0; i < w * h; ++i) f.indices.push_back(static_cast<GifPixelType>((i * 7 + i / w) % 4));
    return f;
  };
  struct Case {
    const char* name;
    ImageFormat format;
    ByteVec bytes;
  };
  const Case cases[] = {
      {"rle8 ends at once", ImageFormat::Bmp, rle(70, 30, 8, {0, 1})},
      {"rle8 runs, literal, line ends, move, end", ImageFormat::Bmp,
       rle(70, 30, 8, {5, 1, 3, 4, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 30, 4, 9, 2, 0, 0, 200, 3, 0, 1})},
      {"rle8 runs past the right edge", ImageFormat::Bmp, rle(40, 30, 8, {255, 2, 255, 3, 0, 0, 30, 1, 20, 4, 0, 1})},
      {"rle8 without an end marker", ImageFormat::Bmp, rle(40, 2, 8, {40, 1, 0, 0, 40, 2})},
      {"rle4 nibbles", ImageFormat::Bmp,
       rle(50, 26, 4, {7, 0x12, 0, 0, 0, 5, 0x34, 0x21, 0x40, 0, 0, 2, 5, 10, 9, 0x43, 0, 1})},
      {"gif small frame inside", ImageFormat::Gif, gif_of(60, 50, kGifColours, {frame(10, 5, 7, 9, false, -1)})},
      {"gif frame past the edges, transparent", ImageFormat::Gif,
       gif_of(50, 40, kGifColours, {frame(45, 30, 20, 30, false, 2)})},
      {"gif interlaced frame", ImageFormat::Gif, gif_of(40, 70, kGifColours, {frame(3, 2, 30, 60, true, -1)})},
      {"gif frame covering the screen, opaque", ImageFormat::Gif,
       gif_of(45, 33, kGifColours, {frame(0, 0, 45, 33, false, -1)})},
      {"gif frame covering the screen, transparent", ImageFormat::Gif,
       gif_of(45, 33, kGifColours, {frame(0, 0, 45, 33, true, 1)})},
      {"png", ImageFormat::Png, png_of(pattern(50, 20, PixelLayout::Rgba))},
      {"jpeg", ImageFormat::Jpeg, jpeg_of(pattern(33, 40))},
  };
  for (const auto& c : cases) {
    auto whole = decode_image(c.bytes, c.format, kRoomy);
    ASSERT_TRUE(whole.has_value()) << c.name << ": " << whole.error();
    const ImageSize size = fit_inside_exact(whole->width, whole->height, 16, 16);
    const Image want = resize_area(*whole, size.width, size.height);
    auto got = decode_reduced(c.bytes, c.format, kRoomy, 16);
    ASSERT_TRUE(got.has_value() && got->has_value()) << c.name;
    EXPECT_EQ((*got)->width, want.width) << c.name;
    EXPECT_EQ((*got)->height, want.height) << c.name;
    EXPECT_EQ((*got)->layout, want.layout) << c.name;
    EXPECT_EQ((*got)->samples8, want.samples8) << c.name;
  }
  // A picture that fits the box is not reduced.
  auto small = decode_reduced(rle(16, 10, 8, {0, 1}), ImageFormat::Bmp, kRoomy, 16);
  ASSERT_TRUE(small.has_value());
  EXPECT_FALSE(small->has_value());
}

// Each bomb under the preview limits, with all the budget a real run could have: what it
// costs, whether it decodes, and what its reduction looks like.
TEST(PictureBombs, CostWhatTheyHoldNotWhatTheyDeclare) {
  struct Want {
    const char* name;
    bool decodes;
    std::uint64_t max_spent;
  };
  // The calibration's costs, pinned here as engine/bench/picture_cost_bench measured them,
  // in units: each decoder's start; each row of a screen or run-length canvas, drawn or
  // not; a GIF's pixel and row; a JPEG's byte, and a row of MCUs of a canvas 20,000 wide,
  // at most a unit a pixel.
  constexpr std::uint64_t kBmpStart = 600, kGifStart = 14'000, kPngStart = 24'000, kJpegStart = 50'000;
  constexpr std::uint64_t kCanvasRow = 20, kGifPixel = 3, kGifRow = 20, kJpegByte = 2;
  // A decoder's start, and the rows it drew: none, or one or two of the canvas.
  const Want wants[] = {
      {"bmp-rle-ends-at-once", true, kBmpStart + 4473 * kCanvasRow},
      {"bmp-plain-cut", false, kBmpStart},
      {"gif-huge-screen-tiny-frame", true, kGifStart + 3355 * kCanvasRow + kGifPixel + kGifRow},
      {"gif-frame-data-cut", false, kGifStart + 3355 * kCanvasRow + 2 * (20'000 * kGifPixel + kGifRow)},
      {"png-grey-empty-data", false, kPngStart},
      {"png-interlaced-empty-data", false, kPngStart},
      {"jpeg-cut-after-header", false, kJpegStart + 1000 * kJpegByte + 16 * 20'000},
  };
  const auto bombs = picture_bombs();
  for (const auto& want : wants) {
    const auto bomb =
        std::find_if(bombs.begin(), bombs.end(), [&](const auto& b) { return b.name == std::string(want.name); });
    ASSERT_NE(bomb, bombs.end()) << want.name;
    WorkBudget budget(std::uint64_t{1} << 40);
    DecodeLimits limits = kPreviewDecodeLimits;
    limits.budget = &budget;
    const auto format = guess_image_format(bomb->bytes);
    ASSERT_TRUE(format.has_value()) << want.name;
    auto got = decode_reduced(bomb->bytes, *format, limits, 240);
    EXPECT_EQ(got.has_value(), want.decodes) << want.name;
    EXPECT_LE(budget.spent(), want.max_spent) << want.name;
  }

  // What the two that decode look like: the fill colour, and transparency with one pixel.
  const auto rle = decode_reduced(rle_bomb_bmp(), ImageFormat::Bmp, kPreviewDecodeLimits, 240);
  ASSERT_TRUE(rle.has_value() && rle->has_value());
  EXPECT_EQ((*rle)->width, 240u);
  EXPECT_EQ((*rle)->height, 54u);
  EXPECT_EQ(rgb_at(**rle, 0, 0), (std::vector<std::uint8_t>{0x33, 0x66, 0x99}));
  EXPECT_EQ(rgb_at(**rle, 239, 53), (std::vector<std::uint8_t>{0x33, 0x66, 0x99}));
  const auto gif = decode_reduced(bombs[2].bytes, ImageFormat::Gif, kPreviewDecodeLimits, 240);
  ASSERT_TRUE(gif.has_value() && gif->has_value());
  EXPECT_EQ((*gif)->layout, PixelLayout::Rgba);
  // One opaque pixel among some 7000 of its block: its colour, with an alpha that rounds to 0.
  EXPECT_EQ(rgb_at(**gif, 0, 0), (std::vector<std::uint8_t>{0, 255, 0, 0}));
  EXPECT_EQ(rgb_at(**gif, 1, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// A picture that decodes whole from almost nothing is bounded by the budget alone: the
// decode stops where the budget ends, and the budget stays spent.
TEST(WorkBudget, StopsADecodeWhereItRunsOutAndStaysSpent) {
  const ByteVec jpeg = jpeg_with_empty_scan(4000, 3000);
  WorkBudget budget(1'000'000);
  DecodeLimits limits = kPreviewDecodeLimits;
  limits.budget = &budget;
  EXPECT_FALSE(decode_reduced(jpeg, ImageFormat::Jpeg, limits, 240).has_value());
  EXPECT_TRUE(budget.exhausted());
  EXPECT_LE(budget.spent(), 1'000'000u);
  EXPECT_GE(budget.spent(), 1'000'000u - 5000);  // short of the next row's share
  EXPECT_FALSE(decode_image(png_of(pattern(2, 2)), ImageFormat::Png, limits).has_value());

  // Each decoder takes what it draws, a picture fitting the budget exactly and not one unit
  // less: the whole picture, or only the rows and runs it reaches.
  struct Case {
    const char* name;
    ImageFormat format;
    ByteVec bytes;
    std::uint64_t canvas;  // pixels declared
  };
  RawBmp rle;
  rle.width = 3000;
  rle.height = 2000;
  rle.bpp = 8;
  rle.compression = 1;
  rle.palette = {0, 0xFFFFFF};
  rle.pixel_data = bytes_of({10, 1, 0, 2, 20, 0, 5, 1, 0, 0, 7, 1, 0, 1});  // 10, skip 20, 5; next row 7
  GifFrame f{5, 5, 30, 20, true, -1, std::vector<GifPixelType>(600, 1)};
  RawBmp plain;
  plain.width = 30;
  plain.height = 20;
  plain.pixel_data.assign(20 * 92, std::byte{7});
  const Case cases[] = {
      {"png", ImageFormat::Png, png_of(pattern(30, 20)), 600},
      {"png interlaced", ImageFormat::Png,
       [] {
         RawPng p;
         p.width = 30;
         p.height = 20;
         p.interlaced = true;
         p.rows.assign(20, std::vector<png_byte>(30, 9));
         return png_raw(p);
       }(),
       600},
      {"jpeg", ImageFormat::Jpeg, jpeg_of(pattern(30, 20)), 600},
      {"jpeg progressive", ImageFormat::Jpeg,
       jpeg_raw(30, 20, JCS_GRAYSCALE, 1, pattern(30, 20, PixelLayout::Gray).samples8, true), 600},
      {"bmp", ImageFormat::Bmp, bmp_raw(plain), 600},
      {"bmp rle", ImageFormat::Bmp, bmp_raw(rle), 6'000'000},
      {"gif frame on a larger screen", ImageFormat::Gif, gif_of(3000, 2000, kGifColours, {f}), 6'000'000},
      {"tiff", ImageFormat::Tiff, tiff_raw(30, 20, 3, 2, std::vector<std::uint8_t>(1800, 9)), 600},
  };
  for (const auto& c : cases) {
    WorkBudget roomy(std::uint64_t{1} << 40);
    DecodeLimits with = kRoomy;
    with.budget = &roomy;
    ASSERT_TRUE(decode_reduced(c.bytes, c.format, with, 1000).has_value()) << c.name;
    const std::uint64_t cost = roomy.spent();
    // The sparse pictures cost what was drawn, far below their canvas.
    if (c.canvas > 600) {
      EXPECT_LT(cost, c.canvas / 10) << c.name;
    }
    WorkBudget exact(cost);
    with.budget = &exact;
    EXPECT_TRUE(decode_reduced(c.bytes, c.format, with, 1000).has_value()) << c.name;
    EXPECT_EQ(exact.spent(), cost) << c.name;
    EXPECT_FALSE(exact.exhausted()) << c.name;
    WorkBudget short_by_one(cost - 1);
    with.budget = &short_by_one;
    EXPECT_FALSE(decode_reduced(c.bytes, c.format, with, 1000).has_value()) << c.name;
    EXPECT_TRUE(short_by_one.exhausted()) << c.name;
  }
}

// Deflate stores at most 1032 bytes in one, so a PNG shorter than 1/1032 of its pixels is
// refused before its canvas; a real PNG compressed as far as deflate goes is not.
TEST(PngDecode, RefusesTooLittleDataButNotTheBestCompression) {
  RawPng flat;
  flat.width = 4000;
  flat.height = 1000;
  flat.compression_level = 9;
  flat.rows.assign(1000, std::vector<png_byte>(4000, 0));
  const ByteVec best = png_raw(flat);
  ASSERT_LT(best.size() * 900, std::size_t{4000} * 1000);  // close to deflate's limit
  EXPECT_TRUE(decode_image(best, ImageFormat::Png, kRoomy).has_value());

  WorkBudget budget(std::uint64_t{1} << 40);
  DecodeLimits limits = kRoomy;
  limits.budget = &budget;
  const ByteVec empty = png_declaring(4000, 1000, PNG_COLOR_TYPE_GRAY, 8, {std::byte{0x78}, std::byte{0x9C}});
  EXPECT_FALSE(decode_image(empty, ImageFormat::Png, limits).has_value());
  EXPECT_LE(budget.spent(), 24'000u);  // its start (as calibrated), not its canvas
}

}  // namespace
}  // namespace pagefold
