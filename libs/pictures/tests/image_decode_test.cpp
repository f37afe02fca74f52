/*
 * Checks decode_image against pictures built by the fixture encoders for PNG, JPEG, GIF, BMP and
 * TIFF. Each test compares the decoded layout, depth, size or samples with values worked out by
 * hand. Lossless formats are compared exactly, while JPEG is compared sample by sample within a
 * tolerance through expect_near. decode_ok wraps each decode with the roomy limits unless a test
 * passes others.
 */
#include <gtest/gtest.h>

#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

// A failed decode is recorded with its error text, but an empty Image is still returned, so the
// caller's comparisons fail instead of dereferencing an empty result.
Image decode_ok(const ByteVec& bytes, ImageFormat format, const DecodeLimits& limits = kRoomy) {
  auto img = decode_image(bytes, format, limits);
  // error() is only called on the failing branch of the conditional, where the result holds no
  // value.
  EXPECT_TRUE(img.has_value()) << (img ? "" : img.error());
  return img ? *img : Image{};
}

// The size check is an ASSERT, so a mismatch returns from this helper before any index past the
// shorter vector is read.
void expect_near(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want, int tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "sample " << i;
}

// ---- PNG ----

TEST(PngDecode, KeepsItsOwnLayoutAndDepthExactly) {
  // Each layout and depth pair must round-trip through PNG unchanged, 16-bit ones included.
  for (auto [layout, depth] : {std::pair{PixelLayout::Rgb, 8},
                               {PixelLayout::Rgba, 8},
                               {PixelLayout::Gray, 8},
                               {PixelLayout::GrayAlpha, 8},
                               {PixelLayout::Rgb, 16},
                               {PixelLayout::Rgba, 16},
                               {PixelLayout::Gray, 16}}) {
    // Odd sizes, 7 by 5, so no row length is a convenient power of two.
    const Image src = pattern(7, 5, layout, static_cast<std::uint8_t>(depth));
    const Image got = decode_ok(png_of(src), ImageFormat::Png);
    EXPECT_EQ(got.layout, layout);
    EXPECT_EQ(got.bit_depth, depth);
    EXPECT_EQ(got.width, 7u);
    EXPECT_EQ(got.height, 5u);
    // Both sample vectors are compared, so a 16-bit decode must leave samples8 exactly as the
    // source has it, and the reverse for 8-bit.
    EXPECT_EQ(got.samples8, src.samples8);
    EXPECT_EQ(got.samples16, src.samples16);
  }
}

// The indices 2, 1, 0 become blue, green, red, so the expected samples run in reverse palette
// order.
TEST(PngDecode, PaletteExpandsToRgbAndTransparencyToAlpha) {
  RawPng raw;
  raw.width = 3;
  raw.color_type = PNG_COLOR_TYPE_PALETTE;
  raw.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  raw.rows = {{2, 1, 0}};
  const Image rgb = decode_ok(png_raw(raw), ImageFormat::Png);
  EXPECT_EQ(rgb.layout, PixelLayout::Rgb);
  EXPECT_EQ(rgb.samples8, (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0}));

  // Only entries 0 and 1 get alpha, so entry 2 stays opaque. Pixel 0 (index 2) becomes
  // 0,0,255,255; pixel 1 (index 1) becomes 0,255,0,128; pixel 2 (index 0) becomes 255,0,0,0.
  raw.trns_alpha = {0, 128};
  const Image rgba = decode_ok(png_raw(raw), ImageFormat::Png);
  EXPECT_EQ(rgba.layout, PixelLayout::Rgba);
  EXPECT_EQ(rgba.samples8, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0}));
}

// The bits 1010 give four 1-bit greys, 1,0,1,0, which widen to 8 bits as 255,0,255,0.
TEST(PngDecode, LowBitGreyWidensAndColourKeyBecomesAlpha) {
  RawPng raw;
  raw.width = 4;
  raw.bit_depth = 1;
  raw.rows = {{0b1010'0000}};
  const Image grey = decode_ok(png_raw(raw), ImageFormat::Png);
  EXPECT_EQ(grey.layout, PixelLayout::Gray);
  EXPECT_EQ(grey.bit_depth, 8);
  EXPECT_EQ(grey.samples8, (std::vector<std::uint8_t>{255, 0, 255, 0}));

  raw.bit_depth = 8;
  raw.rows = {{10, 20, 10, 30}};
  // The key's last field is the grey value 10, so both pixels of value 10 get alpha 0 and the
  // others get 255.
  raw.trns_key = png_color_16{0, 0, 0, 0, 10};
  const Image keyed = decode_ok(png_raw(raw), ImageFormat::Png);
  EXPECT_EQ(keyed.layout, PixelLayout::GrayAlpha);
  EXPECT_EQ(keyed.samples8, (std::vector<std::uint8_t>{10, 0, 20, 255, 10, 0, 30, 255}));
}

// 13 pixels of RGB make each row 39 bytes, which is how the source is sliced into rows.
TEST(PngDecode, InterlacedGivesTheSamePixels) {
  const Image src = pattern(13, 11);
  RawPng raw;
  raw.width = 13;
  raw.height = 11;
  raw.color_type = PNG_COLOR_TYPE_RGB;
  raw.interlaced = true;
  for (std::uint32_t y = 0; y < 11; ++y) {
    raw.rows.emplace_back(src.samples8.begin() + y * 39, src.samples8.begin() + (y + 1) * 39);
  }
  EXPECT_EQ(decode_ok(png_raw(raw), ImageFormat::Png).samples8, src.samples8);
}

// ---- JPEG ----

TEST(JpegDecode, ColourBlocksComeBackClose) {
  // Four 8 by 8 quadrants, each one JPEG block, at quality 100. The colour of pixel x, y is chosen
  // as (y / 8) * 2 + x / 8.
  Image src = solid(16, 16, {0, 0, 0});
  const std::uint8_t colours[4][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {200, 200, 200}};
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const auto* c = colours[(y / 8) * 2 + x / 8];
      std::copy(c, c + 3, src.samples8.begin() + (y * 16 + x) * 3);
    }
  }
  const Image got = decode_ok(jpeg_of(src, 100), ImageFormat::Jpeg);
  EXPECT_EQ(got.layout, PixelLayout::Rgb);
  EXPECT_EQ(got.bit_depth, 8);
  // Sampling at 2 and 12 keeps every probe away from the block edges, where colours bleed into
  // each other.
  for (std::uint32_t y : {2u, 12u}) {
    for (std::uint32_t x : {2u, 12u}) {
      const auto* c = colours[(y / 8) * 2 + x / 8];
      expect_near(rgb_at(got, x, y), {c[0], c[1], c[2]}, 4);
    }
  }
}

TEST(JpegDecode, GreyStaysGreyAndAdobeCmykBecomesRgb) {
  const Image grey = decode_ok(jpeg_raw(8, 8, JCS_GRAYSCALE, 1, std::vector<std::uint8_t>(64, 77)), ImageFormat::Jpeg);
  EXPECT_EQ(grey.layout, PixelLayout::Gray);
  // rgb_at gives one sample for a Gray picture, hence the one-element expectation.
  expect_near(rgb_at(grey, 3, 3), {77}, 1);

  // Adobe stores CMYK inverted: C=255 M=0 Y=255 K=255 is no cyan, full magenta, no yellow, no black.
  std::vector<std::uint8_t> cmyk;
  for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {255, 0, 255, 255});
  const Image magenta = decode_ok(jpeg_raw(8, 8, JCS_CMYK, 4, cmyk), ImageFormat::Jpeg);
  EXPECT_EQ(magenta.layout, PixelLayout::Rgb);
  expect_near(rgb_at(magenta, 4, 4), {255, 0, 255}, 3);
}

// ---- GIF ----

TEST(GifDecode, FirstFrameExactlyAndLaterFramesIgnored) {
  // The second frame covers the same area with index 0 everywhere; only the first frame's indices
  // may show.
  GifFrame first{0, 0, 3, 2, false, -1, {1, 2, 3, 3, 2, 1}};
  GifFrame second{0, 0, 3, 2, false, -1, {0, 0, 0, 0, 0, 0}};
  const Image got = decode_ok(gif_of(3, 2, kGifColours, {first, second}), ImageFormat::Gif);
  EXPECT_EQ(got.layout, PixelLayout::Rgb);
  EXPECT_EQ(got.samples8, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                                                     0, 0, 255, 0, 255, 0, 255, 0, 0}));
}

TEST(GifDecode, TransparencyAndUncoveredCanvasBecomeAlpha) {
  // A 2 by 1 frame at (1,1) on a 3 by 2 screen, with index 2 transparent. Pixel (1,1) holds index
  // 1, pixel (2,1) index 2, and (0,0) lies outside the frame.
  GifFrame frame{1, 1, 2, 1, false, 2, {1, 2}};
  const Image got = decode_ok(gif_of(3, 2, kGifColours, {frame}), ImageFormat::Gif);
  ASSERT_EQ(got.layout, PixelLayout::Rgba);
  EXPECT_EQ(rgb_at(got, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(rgb_at(got, 1, 1), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(rgb_at(got, 2, 1)[3], 0);
}

TEST(GifDecode, InterlacedRowsLandInPlace) {
  // Row r of a 1-pixel column carries colour r % 4, so any row left in interlace pass order shows
  // up as a wrong colour.
  GifFrame frame{0, 0, 1, 10, true, -1, {}};
  for (int r = 0; r < 10; ++r) frame.indices.push_back(static_cast<GifPixelType>(r % 4));
  const Image got = decode_ok(gif_of(1, 10, kGifColours, {frame}), ImageFormat::Gif);
  for (std::uint32_t r = 0; r < 10; ++r) {
    const auto& c = kGifColours[r % 4];
    EXPECT_EQ(rgb_at(got, 0, r), (std::vector<std::uint8_t>{c.Red, c.Green, c.Blue})) << "row " << r;
  }
}

// ---- BMP ----

TEST(BmpDecode, TwentyFourBitBottomUpAndTopDown) {
  // Rows of 2 pixels (6 bytes) padded to 8; file order is bottom row first.
  RawBmp s;
  s.width = 2;
  s.height = 2;
  s.pixel_data = bytes_of({3, 2, 1, 6, 5, 4, 0, 0, 30, 20, 10, 60, 50, 40, 0, 0});
  const std::vector<std::uint8_t> bottom_up{10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(decode_ok(bmp_raw(s), ImageFormat::Bmp).samples8, bottom_up);
  // A negative height marks a top-down file, so the same bytes come out in the opposite row order.
  s.height = -2;
  const std::vector<std::uint8_t> top_down{1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
  EXPECT_EQ(decode_ok(bmp_raw(s), ImageFormat::Bmp).samples8, top_down);
}

// One row of four pixels with indices 1, 2, 3, 0 at each depth, including the 12-byte header. In
// the 1-bit case, the bits 1010 with a black and white palette give white, black, white, black.
TEST(BmpDecode, PaletteDepthsIncludingCoreHeader) {
  const std::vector<std::uint32_t> palette{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    std::uint32_t header;
    std::uint16_t bpp;
    ByteVec row;  // one row of 4 pixels: indices 1, 2, 3, 0
  };
  // At 4 bits, the high nibble comes first: 0x12 holds indices 1 then 2, and 0x30 holds 3 then 0.
  for (const auto& c : {Case{40, 1, bytes_of({0b1010'0000, 0, 0, 0})}, Case{40, 4, bytes_of({0x12, 0x30, 0, 0})},
                        Case{40, 8, bytes_of({1, 2, 3, 0})}, Case{12, 8, bytes_of({1, 2, 3, 0})}}) {
    RawBmp s;
    s.header_size = c.header;
    s.width = 4;
    s.bpp = c.bpp;
    s.palette = c.bpp == 1 ? std::vector<std::uint32_t>{0x000000, 0xFFFFFF} : palette;
    s.pixel_data = c.row;
    const Image got = decode_ok(bmp_raw(s), ImageFormat::Bmp);
    const std::vector<std::uint8_t> want =
        c.bpp == 1 ? std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}
                   : std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    EXPECT_EQ(got.samples8, want) << "bpp " << c.bpp << " header " << c.header;
  }
}

// Without masks, 16 bits are read as 5-5-5: the little-endian bytes 00 7C give 0x7C00, a full red
// field.
TEST(BmpDecode, SixteenAndThirtyTwoBitFields) {
  RawBmp s555;
  s555.width = 2;
  s555.bpp = 16;
  s555.pixel_data = bytes_of({0x00, 0x7C, 0xFF, 0x7F});  // pure red, white
  EXPECT_EQ(decode_ok(bmp_raw(s555), ImageFormat::Bmp).samples8, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255}));

  RawBmp s565 = s555;
  s565.compression = 3;
  s565.masks = {0xF800, 0x07E0, 0x001F};
  // Each field widens with rounding: red and blue are 16 of 31, and 16 * 255 / 31 = 131.6, giving
  // 132; green is 32 of 63, and 32 * 255 / 63 = 129.5, giving 130.
  s565.pixel_data = bytes_of({0xE0, 0x07, 0x10, 0x84});  // pure green; r=16 g=32 b=16
  EXPECT_EQ(decode_ok(bmp_raw(s565), ImageFormat::Bmp).samples8, (std::vector<std::uint8_t>{0, 255, 0, 132, 130, 132}));

  RawBmp plain32;
  plain32.width = 1;
  plain32.bpp = 32;
  // The bytes are stored blue, green, red, so 1, 2, 3 decode as 3, 2, 1.
  plain32.pixel_data = bytes_of({1, 2, 3, 0});  // unused fourth byte: opaque RGB
  const Image opaque = decode_ok(bmp_raw(plain32), ImageFormat::Bmp);
  EXPECT_EQ(opaque.layout, PixelLayout::Rgb);
  EXPECT_EQ(opaque.samples8, (std::vector<std::uint8_t>{3, 2, 1}));

  RawBmp v5;
  v5.header_size = 124;
  v5.width = 2;
  v5.bpp = 32;
  v5.compression = 3;
  v5.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  // With an alpha mask and non-zero alphas, the layout is RGBA and the alpha bytes 128 and 255
  // pass through unchanged.
  v5.pixel_data = bytes_of({1, 2, 3, 128, 4, 5, 6, 255});
  const Image alpha = decode_ok(bmp_raw(v5), ImageFormat::Bmp);
  EXPECT_EQ(alpha.layout, PixelLayout::Rgba);
  EXPECT_EQ(alpha.samples8, (std::vector<std::uint8_t>{3, 2, 1, 128, 6, 5, 4, 255}));

  v5.pixel_data = bytes_of({1, 2, 3, 0, 4, 5, 6, 0});  // alpha declared but never used
  EXPECT_EQ(decode_ok(bmp_raw(v5), ImageFormat::Bmp).layout, PixelLayout::Rgb);
}

TEST(BmpDecode, RunLengthEncodingWithRunsLiteralsDeltaAndEnd) {
  const std::vector<std::uint32_t> palette{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  RawBmp rle8;
  rle8.width = 4;
  rle8.height = 3;
  rle8.bpp = 8;
  rle8.compression = 1;
  rle8.palette = palette;
  // bottom row: run of 1 x index 1, literal (2, 3, 1) padded; end of line;
  // delta (1 right, 1 up) into the top row, run of 1 x index 3; end of picture.
  rle8.pixel_data = bytes_of({1, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 1, 3, 0, 1});
  // Output row 0 is the top one, so the file's first (bottom) row is checked at y = 2.
  const Image got = decode_ok(bmp_raw(rle8), ImageFormat::Bmp);
  EXPECT_EQ(rgb_at(got, 0, 2), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(rgb_at(got, 1, 2), (std::vector<std::uint8_t>{0, 255, 0}));
  EXPECT_EQ(rgb_at(got, 2, 2), (std::vector<std::uint8_t>{0, 0, 255}));
  EXPECT_EQ(rgb_at(got, 3, 2), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(rgb_at(got, 1, 0), (std::vector<std::uint8_t>{0, 0, 255}));
  EXPECT_EQ(rgb_at(got, 0, 1), (std::vector<std::uint8_t>{0, 0, 0}));  // skipped: colour 0

  // A move along the row leaves colour 0 between the stretches it separates.
  RawBmp gap = rle8;
  gap.height = 1;
  // A run of one red, then a move of 2 right and 0 up, then a run of one green, then the end of
  // the picture: pixels 1 and 2 keep colour 0.
  gap.pixel_data = bytes_of({1, 1, 0, 2, 2, 0, 1, 2, 0, 1});
  EXPECT_EQ(decode_ok(bmp_raw(gap), ImageFormat::Bmp).samples8,
            (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0}));

  RawBmp rle4 = rle8;
  rle4.bpp = 4;
  rle4.compression = 2;
  rle4.height = 1;
  // run of 3 alternating 1,2,1; literal of 1 pixel (3), padded
  rle4.pixel_data = bytes_of({3, 0x12, 0, 3, 0x30, 0, 0, 1});
  rle4.width = 6;
  const Image got4 = decode_ok(bmp_raw(rle4), ImageFormat::Bmp);
  EXPECT_EQ(got4.samples8, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0}));
}

// ---- TIFF ----

TEST(TiffDecode, RgbGreyAndUnassociatedAlpha) {
  // Three-sample data comes back byte for byte as RGB.
  const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Image got = decode_ok(tiff_raw(2, 2, 3, 2, rgb), ImageFormat::Tiff);
  EXPECT_EQ(got.layout, PixelLayout::Rgb);
  EXPECT_EQ(got.samples8, rgb);

  // A one-sample picture decodes to three equal samples per pixel: 0 becomes 0,0,0 and 200 becomes
  // 200,200,200.
  const Image grey = decode_ok(tiff_raw(2, 1, 1, 1, {0, 200}), ImageFormat::Tiff);
  EXPECT_EQ(grey.samples8, (std::vector<std::uint8_t>{0, 0, 0, 200, 200, 200}));

  const Image alpha = decode_ok(tiff_raw(2, 1, 4, 2, {200, 100, 50, 128, 9, 9, 9, 255}, 2), ImageFormat::Tiff);
  ASSERT_EQ(alpha.layout, PixelLayout::Rgba);
  // At alpha 128, the colour samples stay within 2 of what was stored, so they are not multiplied
  // by the alpha.
  expect_near(alpha.samples8, {200, 100, 50, 128, 9, 9, 9, 255}, 2);
}

}  // namespace
}  // namespace pagefold
