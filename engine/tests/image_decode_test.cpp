/*
 * Tests for decode_image over PNG, JPEG, GIF, BMP and TIFF, built from byte streams that the
 * image_test_fixtures helpers write or that are patched by hand here. The per-format sections
 * check that layout, bit depth and samples come back exactly, or within a small tolerance for
 * lossy JPEG. The bad-input sections then take valid samples and feed decode_image truncated,
 * randomly overwritten or wrong-format bytes. The limit sections check that width, height and a
 * byte budget in DecodeLimits are enforced, including against headers that claim far more pixels
 * than their data holds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <zlib.h>

#include "image.hpp"
#include "image_test_fixtures.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

// Generous enough for every picture here: 100,000 by 100,000 pixels and 64 << 20 = 67,108,864
// bytes. The field order is width, height, bytes, as the limit test further down shows by failing
// at 39 wide or 29 high.
constexpr DecodeLimits kRoomy{100'000, 100'000, std::uint64_t{64} << 20};

// Failure is non-fatal, so the test goes on after printing the decoder's error text; the empty
// Image it returns then fails the caller's comparisons as well.
Image decode_ok(const ByteVec& bytes, ImageFormat format, const DecodeLimits& limits = kRoomy) {
  auto img = decode_image(bytes, format, limits);
  EXPECT_TRUE(img.has_value()) << (img ? "" : img.error());
  return img ? *img : Image{};
}

// A JPEG straight through libjpeg, for colour spaces our encoder never writes.
ByteVec jpeg_raw(std::uint32_t w, std::uint32_t h, J_COLOR_SPACE space, int components,
                 const std::vector<std::uint8_t>& samples, bool progressive = false) {
  // libjpeg writes into a buffer it allocates through jpeg_mem_dest; buf and size are only valid
  // after jpeg_finish_compress.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  // in_color_space has to be set before jpeg_set_defaults, which chooses the output colour space
  // and tables from it.
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // jpeg_simple_progression replaces the default single-scan script, so it must come after
  // jpeg_set_defaults.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    // samples holds h rows of w * components bytes, row after row; for example, row 2 of an 8-wide
    // CMYK picture starts at 2 * 8 * 4 = 64. The const_cast is needed only because JSAMPROW is
    // non-const.
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * w * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied out before buf is released with free, which matches how jpeg_mem_dest
  // allocates it.
  ByteVec out(reinterpret_cast<std::byte*>(buf), reinterpret_cast<std::byte*>(buf) + size);
  std::free(buf);
  return out;
}

void expect_near(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want, int tolerance) {
  // A size mismatch stops only this helper, because ASSERT returns from it; the calling test keeps
  // running.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "sample " << i;
}

// ---- PNG ----

TEST(PngDecode, KeepsItsOwnLayoutAndDepthExactly) {
  // Seven layout and depth pairs, each written by png_of from a 7 by 5 pattern. Both sample
  // vectors are compared, so neither the 8-bit nor the 16-bit storage may differ.
  for (auto [layout, depth] : {std::pair{PixelLayout::Rgb, 8}, {PixelLayout::Rgba, 8}, {PixelLayout::Gray, 8},
                               {PixelLayout::GrayAlpha, 8}, {PixelLayout::Rgb, 16}, {PixelLayout::Rgba, 16},
                               {PixelLayout::Gray, 16}}) {
    const Image src = pattern(7, 5, layout, static_cast<std::uint8_t>(depth));
    const Image got = decode_ok(png_of(src), ImageFormat::Png);
    EXPECT_EQ(got.layout, layout);
    EXPECT_EQ(got.bit_depth, depth);
    EXPECT_EQ(got.width, 7u);
    EXPECT_EQ(got.height, 5u);
    EXPECT_EQ(got.samples8, src.samples8);
    EXPECT_EQ(got.samples16, src.samples16);
  }
}

TEST(PngDecode, PaletteExpandsToRgbAndTransparencyToAlpha) {
  RawPng spec;
  spec.width = 3;
  spec.color_type = PNG_COLOR_TYPE_PALETTE;
  spec.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // One row of palette indices 2, 1, 0, so the pixels read blue, green, red.
  spec.rows = {{2, 1, 0}};
  const Image rgb = decode_ok(png_raw(spec), ImageFormat::Png);
  EXPECT_EQ(rgb.layout, PixelLayout::Rgb);
  EXPECT_EQ(rgb.samples8, (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0}));

  // Alpha is given only for entries 0 and 1: red becomes alpha 0 and green 128. Entry 2 (blue) has
  // no tRNS value and comes out opaque at 255.
  spec.trns_alpha = {0, 128};
  const Image rgba = decode_ok(png_raw(spec), ImageFormat::Png);
  EXPECT_EQ(rgba.layout, PixelLayout::Rgba);
  EXPECT_EQ(rgba.samples8, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0}));
}

TEST(PngDecode, LowBitGreyWidensAndColourKeyBecomesAlpha) {
  RawPng spec;
  spec.width = 4;
  spec.bit_depth = 1;
  // At 1 bit per pixel the top four bits give pixels 1, 0, 1, 0, which are widened to 255, 0, 255,
  // 0 in 8-bit grey.
  spec.rows = {{0b1010'0000}};
  const Image grey = decode_ok(png_raw(spec), ImageFormat::Png);
  EXPECT_EQ(grey.layout, PixelLayout::Gray);
  EXPECT_EQ(grey.bit_depth, 8);
  EXPECT_EQ(grey.samples8, (std::vector<std::uint8_t>{255, 0, 255, 0}));

  spec.bit_depth = 8;
  spec.rows = {{10, 20, 10, 30}};
  // The last field of png_color_16 is the grey key. Every pixel equal to 10 gets alpha 0 and every
  // other pixel gets 255.
  spec.trns_key = png_color_16{0, 0, 0, 0, 10};
  const Image keyed = decode_ok(png_raw(spec), ImageFormat::Png);
  EXPECT_EQ(keyed.layout, PixelLayout::GrayAlpha);
  EXPECT_EQ(keyed.samples8, (std::vector<std::uint8_t>{10, 0, 20, 255, 10, 0, 30, 255}));
}

TEST(PngDecode, InterlacedGivesTheSamePixels) {
  const Image src = pattern(13, 11);
  RawPng spec;
  spec.width = 13;
  spec.height = 11;
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.interlaced = true;
  for (std::uint32_t y = 0; y < 11; ++y) {
    // Each RGB row is 13 * 3 = 39 bytes. The Adam7-interlaced file has to decode to the same bytes
    // as the plain pattern.
    spec.rows.emplace_back(src.samples8.begin() + y * 39, src.samples8.begin() + (y + 1) * 39);
  }
  EXPECT_EQ(decode_ok(png_raw(spec), ImageFormat::Png).samples8, src.samples8);
}

// ---- JPEG ----

TEST(JpegDecode, ColourBlocksComeBackClose) {
  Image src = solid(16, 16, {0, 0, 0});
  const std::uint8_t colours[4][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {200, 200, 200}};
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Four 8 by 8 quadrants, picked by (y / 8) * 2 + x / 8; for example, x = 12, y = 2 gives
      // index 1, which is green.
      const auto* c = colours[(y / 8) * 2 + x / 8];
      std::copy(c, c + 3, src.samples8.begin() + (y * 16 + x) * 3);
    }
  }
  const Image got = decode_ok(jpeg_of(src, 100), ImageFormat::Jpeg);
  EXPECT_EQ(got.layout, PixelLayout::Rgb);
  EXPECT_EQ(got.bit_depth, 8);
  // The sample points 2 and 12 lie inside each quadrant, away from its edges, where JPEG smears
  // colours most.
  for (std::uint32_t y : {2u, 12u}) {
    for (std::uint32_t x : {2u, 12u}) {
      const auto* c = colours[(y / 8) * 2 + x / 8];
      expect_near(rgb_at(got, x, y), {c[0], c[1], c[2]}, 4);
    }
  }
}

TEST(JpegDecode, GreyStaysGreyAndAdobeCmykBecomesRgb) {
  // An 8 by 8 grey picture of value 77 must stay single-channel. rgb_at then gives one sample per
  // pixel.
  const Image grey = decode_ok(jpeg_raw(8, 8, JCS_GRAYSCALE, 1, std::vector<std::uint8_t>(64, 77)), ImageFormat::Jpeg);
  EXPECT_EQ(grey.layout, PixelLayout::Gray);
  expect_near(rgb_at(grey, 3, 3), {77}, 1);

  // Adobe stores CMYK inverted: C=255 M=0 Y=255 K=255 is no cyan, full magenta, no yellow, no black.
  std::vector<std::uint8_t> cmyk;
  // 64 pixels of four bytes each, written as CMYK through libjpeg directly.
  for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {255, 0, 255, 255});
  const Image magenta = decode_ok(jpeg_raw(8, 8, JCS_CMYK, 4, cmyk), ImageFormat::Jpeg);
  EXPECT_EQ(magenta.layout, PixelLayout::Rgb);
  expect_near(rgb_at(magenta, 4, 4), {255, 0, 255}, 3);
}

// ---- GIF ----

const std::vector<GifColorType> kGifColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

TEST(GifDecode, FirstFrameExactlyAndLaterFramesIgnored) {
  // Indices 1, 2, 3 map to red, green, blue in kGifColours. The second frame paints everything
  // with index 0 (black), so any trace of it would show.
  GifFrame first{0, 0, 3, 2, false, -1, {1, 2, 3, 3, 2, 1}};
  GifFrame second{0, 0, 3, 2, false, -1, {0, 0, 0, 0, 0, 0}};
  const Image got = decode_ok(gif_of(3, 2, kGifColours, {first, second}), ImageFormat::Gif);
  EXPECT_EQ(got.layout, PixelLayout::Rgb);
  EXPECT_EQ(got.samples8, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                                                     0, 0, 255, 0, 255, 0, 255, 0, 0}));
}

TEST(GifDecode, TransparencyAndUncoveredCanvasBecomeAlpha) {
  // As the expected pixels show, this frame covers columns 1 and 2 of row 1 with indices 1 and 2,
  // and 2 is the transparent index. Canvas outside the frame must come out fully transparent
  // black.
  GifFrame frame{1, 1, 2, 1, false, 2, {1, 2}};
  const Image got = decode_ok(gif_of(3, 2, kGifColours, {frame}), ImageFormat::Gif);
  ASSERT_EQ(got.layout, PixelLayout::Rgba);
  EXPECT_EQ(rgb_at(got, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(rgb_at(got, 1, 1), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(rgb_at(got, 2, 1)[3], 0);
}

TEST(GifDecode, InterlacedRowsLandInPlace) {
  // One column of ten rows, row r holding index r % 4. GIF interlacing stores rows in four passes,
  // so only a decoder that reorders them puts each colour back on its own row.
  GifFrame frame{0, 0, 1, 10, true, -1, {}};
  for (int r = 0; r < 10; ++r) frame.indices.push_back(static_cast<GifPixelType>(r % 4));
  const Image got = decode_ok(gif_of(1, 10, kGifColours, {frame}), ImageFormat::Gif);
  for (std::uint32_t r = 0; r < 10; ++r) {
    const auto& c = kGifColours[r % 4];
    EXPECT_EQ(rgb_at(got, 0, r), (std::vector<std::uint8_t>{c.Red, c.Green, c.Blue})) << "row " << r;
  }
}

// ---- BMP ----

ByteVec bytes_of(std::initializer_list<int> v) {
  ByteVec out;
  // Each int is truncated to a byte, so values outside 0..255 would wrap.
  for (int b : v) out.push_back(std::byte(b));
  return out;
}

TEST(BmpDecode, TwentyFourBitBottomUpAndTopDown) {
  // Rows of 2 pixels (6 bytes) padded to 8; file order is bottom row first.
  RawBmp s;
  s.width = 2;
  s.height = 2;
  // Pixels are stored as BGR: the file row 3, 2, 1, 6, 5, 4 decodes to 1, 2, 3, 4, 5, 6. With
  // positive height that file row is the bottom one.
  s.pixel_data = bytes_of({3, 2, 1, 6, 5, 4, 0, 0, 30, 20, 10, 60, 50, 40, 0, 0});
  const std::vector<std::uint8_t> bottom_up{10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(decode_ok(bmp_raw(s), ImageFormat::Bmp).samples8, bottom_up);
  // A negative height marks a top-down file, so the first file row comes first.
  s.height = -2;
  const std::vector<std::uint8_t> top_down{1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60};
  EXPECT_EQ(decode_ok(bmp_raw(s), ImageFormat::Bmp).samples8, top_down);
}

TEST(BmpDecode, PaletteDepthsIncludingCoreHeader) {
  const std::vector<std::uint32_t> palette{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    std::uint32_t header;
    std::uint16_t bpp;
    ByteVec row;  // one row of 4 pixels: indices 1, 2, 3, 0
  };
  // Every case decodes indices 1, 2, 3, 0. At 1 bit, 0b1010 gives 1, 0, 1, 0 against a black and
  // white palette; at 4 bits, 0x12 0x30 gives 1, 2, 3, 0. Header size 12 selects the core header.
  // Each row is padded to 4 bytes.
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

TEST(BmpDecode, SixteenAndThirtyTwoBitFields) {
  RawBmp s555;
  s555.width = 2;
  s555.bpp = 16;
  // Little-endian 0x7C00 sets all five red bits; 0x7FFF is white.
  s555.pixel_data = bytes_of({0x00, 0x7C, 0xFF, 0x7F});  // pure red, white
  EXPECT_EQ(decode_ok(bmp_raw(s555), ImageFormat::Bmp).samples8,
            (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255}));

  RawBmp s565 = s555;
  s565.compression = 3;
  s565.masks = {0xF800, 0x07E0, 0x001F};
  // 0x07E0 is full green. 0x8410 splits into r = 16, g = 32, b = 16; scaled to 0..255, 16 of 31
  // gives 132 and 32 of 63 gives 130.
  s565.pixel_data = bytes_of({0xE0, 0x07, 0x10, 0x84});  // pure green; r=16 g=32 b=16
  EXPECT_EQ(decode_ok(bmp_raw(s565), ImageFormat::Bmp).samples8,
            (std::vector<std::uint8_t>{0, 255, 0, 132, 130, 132}));

  RawBmp plain32;
  plain32.width = 1;
  plain32.bpp = 32;
  // The bytes are BGR plus one, so 1, 2, 3 comes back as 3, 2, 1.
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
  // Read as little-endian words under these masks, 1, 2, 3, 128 is 0x80030201: red 3, green 2,
  // blue 1, alpha 128.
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
  const Image got = decode_ok(bmp_raw(rle8), ImageFormat::Bmp);
  // rgb_at counts rows from the top, so y = 2 is the bottom row the stream starts in, and (1, 0)
  // is the top-row pixel the delta reaches.
  EXPECT_EQ(rgb_at(got, 0, 2), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(rgb_at(got, 1, 2), (std::vector<std::uint8_t>{0, 255, 0}));
  EXPECT_EQ(rgb_at(got, 2, 2), (std::vector<std::uint8_t>{0, 0, 255}));
  EXPECT_EQ(rgb_at(got, 3, 2), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(rgb_at(got, 1, 0), (std::vector<std::uint8_t>{0, 0, 255}));
  EXPECT_EQ(rgb_at(got, 0, 1), (std::vector<std::uint8_t>{0, 0, 0}));  // skipped: colour 0

  RawBmp rle4 = rle8;
  rle4.bpp = 4;
  rle4.compression = 2;
  rle4.height = 1;
  // run of 3 alternating 1,2,1; literal of 1 pixel (3), padded
  rle4.pixel_data = bytes_of({3, 0x12, 0, 3, 0x30, 0, 0, 1});
  // Traced through the codes, the six pixels are indices 1, 2, 1, 3, 0, 0. The last two come from
  // the zero nibbles of the absolute run.
  rle4.width = 6;
  const Image got4 = decode_ok(bmp_raw(rle4), ImageFormat::Bmp);
  EXPECT_EQ(got4.samples8, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0}));
}

// ---- TIFF ----

TEST(TiffDecode, RgbGreyAndUnassociatedAlpha) {
  const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The test gives the expected RGB samples back unchanged. The grey case below must widen each
  // grey value into three equal samples.
  const Image got = decode_ok(tiff_raw(2, 2, 3, 2, rgb), ImageFormat::Tiff);
  EXPECT_EQ(got.layout, PixelLayout::Rgb);
  EXPECT_EQ(got.samples8, rgb);

  const Image grey = decode_ok(tiff_raw(2, 1, 1, 1, {0, 200}), ImageFormat::Tiff);
  EXPECT_EQ(grey.samples8, (std::vector<std::uint8_t>{0, 0, 0, 200, 200, 200}));

  // With the sixth argument 2 (the unassociated alpha the test name names), colour must come back
  // within 2 of what was written, so it is not scaled by alpha.
  const Image alpha = decode_ok(tiff_raw(2, 1, 4, 2, {200, 100, 50, 128, 9, 9, 9, 255}, 2), ImageFormat::Tiff);
  ASSERT_EQ(alpha.layout, PixelLayout::Rgba);
  expect_near(alpha.samples8, {200, 100, 50, 128, 9, 9, 9, 255}, 2);
}

// ---- Bad input ----

struct Sample {
  // Printed on failure to say which sample broke.
  const char* name;
  ImageFormat format;
  ByteVec bytes;
};

// Each sample must decode cleanly; the bad-input tests assert that before they damage it.
std::vector<Sample> valid_samples() {
  RawBmp bmp;
  bmp.width = 5;
  bmp.height = 3;
  // Five BGR pixels take 15 bytes, padded to 16, for 3 rows.
  bmp.pixel_data.assign(3 * 16, std::byte{0x5A});
  RawBmp rle;
  rle.width = 4;
  rle.height = 2;
  rle.bpp = 8;
  rle.compression = 1;
  rle.palette = {0, 0xFFFFFF};
  // A run of four index-1 pixels, end of line, a run of four index-0 pixels, end of picture.
  rle.pixel_data = bytes_of({4, 1, 0, 0, 4, 0, 0, 1});
  GifFrame frame{0, 0, 6, 5, true, 1, {}};
  for (int i = 0; i < 30; ++i) frame.indices.push_back(static_cast<GifPixelType>(i % 4));
  RawPng interlaced;
  interlaced.width = 9;
  interlaced.height = 9;
  interlaced.interlaced = true;
  for (int y = 0; y < 9; ++y) interlaced.rows.push_back(std::vector<png_byte>(9, static_cast<png_byte>(y * 20)));
  return {
      {"png", ImageFormat::Png, png_of(pattern(20, 12, PixelLayout::Rgba))},
      {"png-interlaced", ImageFormat::Png, png_raw(interlaced)},
      {"jpeg", ImageFormat::Jpeg, jpeg_of(pattern(24, 17))},
      {"gif", ImageFormat::Gif, gif_of(6, 5, kGifColours, {frame})},
      {"bmp", ImageFormat::Bmp, bmp_raw(bmp)},
      {"bmp-rle8", ImageFormat::Bmp, bmp_raw(rle)},
      {"tiff", ImageFormat::Tiff, tiff_raw(2, 2, 3, 2, std::vector<std::uint8_t>(12, 7))},
  };
}

TEST(ImageBadInput, EveryTruncationIsSafeAndHalfAFileFails) {
  for (const auto& s : valid_samples()) {
    ASSERT_TRUE(decode_image(s.bytes, s.format, kRoomy).has_value()) << s.name;
    // Every proper prefix, the empty one included, must return without crashing. Any of them may
    // succeed, so the result is discarded.
    for (std::size_t n = 0; n < s.bytes.size(); ++n) {
      (void)decode_image(std::span(s.bytes).first(n), s.format, kRoomy);
    }
    // Half of any sample is never enough to decode, and neither is no input at all.
    EXPECT_FALSE(decode_image(std::span(s.bytes).first(s.bytes.size() / 2), s.format, kRoomy).has_value()) << s.name;
    EXPECT_FALSE(decode_image({}, s.format, kRoomy).has_value()) << s.name;
  }
}

TEST(ImageBadInput, CorruptedBytesNeverCrash) {
  // A fixed seed makes every run overwrite the same bytes, so a crash can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const auto& s : valid_samples()) {
    for (int round = 0; round < 400; ++round) {
      ByteVec bytes = s.bytes;
      const int flips = 1 + static_cast<int>(next() % 4);
      // Each round overwrites one to four positions. The high byte of next() is used as the value
      // because the low bits of this power-of-two-modulus generator repeat quickly.
      for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] = std::byte(next() >> 24);
      (void)decode_image(bytes, s.format, kRoomy);
    }
  }
}

TEST(ImageBadInput, EachDecoderRejectsTheOthersBytes) {
  for (const auto& s : valid_samples()) {
    for (auto format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Tiff}) {
      if (format != s.format) {
        // Each sample is fed to the other four decoders, and every one of them must refuse it.
        EXPECT_FALSE(decode_image(s.bytes, format, kRoomy).has_value()) << s.name;
      }
    }
  }
}

// Same picture per format, 40 x 30, checked against limits one step too tight.
TEST(ImageLimits, WidthHeightAndMemoryAreCheckedPerFormat) {
  const Image rgb = pattern(40, 30);
  // 40 * 30 = 1200 indices, all index 1.
  GifFrame frame{0, 0, 40, 30, false, -1, std::vector<GifPixelType>(1200, 1)};
  RawBmp bmp;
  bmp.width = 40;
  bmp.height = 30;
  // 40 BGR pixels make 120 bytes, already a multiple of 4, so no padding; 30 rows.
  bmp.pixel_data.assign(30 * 120, std::byte{1});
  const std::vector<std::pair<ImageFormat, ByteVec>> pictures = {
      {ImageFormat::Png, png_of(rgb)},
      {ImageFormat::Jpeg, jpeg_of(rgb)},
      {ImageFormat::Gif, gif_of(40, 30, kGifColours, {frame})},
      {ImageFormat::Bmp, bmp_raw(bmp)},
      {ImageFormat::Tiff, tiff_raw(40, 30, 3, 2, rgb.samples8)},
  };
  for (const auto& [format, bytes] : pictures) {
    const int f = static_cast<int>(format);
    EXPECT_TRUE(decode_image(bytes, format, DecodeLimits{40, 30, 1 << 20}).has_value()) << f;
    EXPECT_FALSE(decode_image(bytes, format, DecodeLimits{39, 30, 1 << 20}).has_value()) << f;
    EXPECT_FALSE(decode_image(bytes, format, DecodeLimits{40, 29, 1 << 20}).has_value()) << f;
    // One byte short of the 40 * 30 * 3 = 3600 bytes of RGB output, so the budget must count at
    // least the decoded pixels in every format, GIF included.
    EXPECT_FALSE(decode_image(bytes, format, DecodeLimits{40, 30, 40 * 30 * 3 - 1}).has_value()) << f;
  }
}

// A progressive JPEG keeps every coefficient of the picture in libjpeg's own memory, which
// the limit caps as well; a baseline file of the same size needs only a few rows.
TEST(ImageLimits, JpegWorkingMemoryCountsAgainstTheLimit) {
  const Image img = pattern(512, 512);
  // 512 * 512 * 3 = 786,432 bytes of output plus 262,144 gives exactly 1 MiB. The baseline file
  // fits; the progressive one needs more and fits only under kRoomy.
  const DecodeLimits tight{1000, 1000, 512 * 512 * 3 + (256 << 10)};
  EXPECT_TRUE(decode_image(jpeg_raw(512, 512, JCS_RGB, 3, img.samples8), ImageFormat::Jpeg, tight).has_value());
  const ByteVec progressive = jpeg_raw(512, 512, JCS_RGB, 3, img.samples8, true);
  EXPECT_FALSE(decode_image(progressive, ImageFormat::Jpeg, tight).has_value());
  EXPECT_TRUE(decode_image(progressive, ImageFormat::Jpeg, kRoomy).has_value());
}

// A PNG chunk is laid out as a 4-byte big-endian length, then the 4-character type, then the data,
// then the zlib CRC-32 of type and data, also big-endian. type must point at four characters.
ByteVec png_chunk(const char* type, const ByteVec& data) {
  ByteVec out;
  const auto len = static_cast<std::uint32_t>(data.size());
  for (int i = 3; i >= 0; --i) out.push_back(std::byte((len >> (8 * i)) & 0xFF));
  ByteVec body(reinterpret_cast<const std::byte*>(type), reinterpret_cast<const std::byte*>(type) + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int i = 3; i >= 0; --i) out.push_back(std::byte((crc >> (8 * i)) & 0xFF));
  return out;
}

ByteVec be32(std::uint32_t v) {
  return {std::byte(v >> 24), std::byte((v >> 16) & 0xFF), std::byte((v >> 8) & 0xFF), std::byte(v & 0xFF)};
}

// Headers that promise huge pictures with almost no data behind them: refused from the
// header, before anything of that size is allocated.
TEST(ImageLimits, LyingHeadersAreRefusedBeforeAllocating) {
  auto huge_png = [](std::uint32_t w, std::uint32_t h) {
    // IHDR holds width, height and then five one-byte fields. The IDAT that follows is only four
    // bytes, far less than any of these sizes would need.
    ByteVec ihdr = be32(w);
    const ByteVec hh = be32(h);
    ihdr.insert(ihdr.end(), hh.begin(), hh.end());
    ihdr.insert(ihdr.end(), {std::byte{8}, std::byte{6}, std::byte{0}, std::byte{0}, std::byte{0}});
    ByteVec out = bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    for (const auto& c : {png_chunk("IHDR", ihdr), png_chunk("IDAT", bytes_of({0x78, 0x9C, 0x03, 0x00})),
                          png_chunk("IEND", {})}) {
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  };
  EXPECT_FALSE(decode_image(huge_png(20'001, 1), ImageFormat::Png, kPreviewDecodeLimits).has_value());
  EXPECT_FALSE(decode_image(huge_png(20'000, 20'000), ImageFormat::Png, kPreviewDecodeLimits).has_value());
  EXPECT_FALSE(decode_image(huge_png(100'000, 100'000), ImageFormat::Png, kThumbnailDecodeLimits).has_value());

  // Setting both bytes of height and width to 0xFF00 gives 65,280 by 65,280 while the scan data
  // stays that of an 8 by 8 picture.
  ByteVec jpeg = jpeg_of(pattern(8, 8));
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == std::byte{0xFF} && jpeg[i + 1] == std::byte{0xC0}) {  // SOF0: height, width at +5
      jpeg[i + 5] = jpeg[i + 7] = std::byte{0xFF};
      jpeg[i + 6] = jpeg[i + 8] = std::byte{0x00};
      break;
    }
  }
  EXPECT_FALSE(decode_image(jpeg, ImageFormat::Jpeg, kThumbnailDecodeLimits).has_value());

  GifFrame frame{0, 0, 1, 1, false, -1, {1}};
  ByteVec gif = gif_of(1, 1, kGifColours, {frame});
  gif[6] = gif[7] = gif[8] = gif[9] = std::byte{0xFF};  // screen 65535 x 65535
  EXPECT_FALSE(decode_image(gif, ImageFormat::Gif, kThumbnailDecodeLimits).has_value());

  RawBmp bmp;
  // A width of 2,147,483,647 and a negative (top-down) height of the same size, with 16 bytes of
  // pixels.
  bmp.width = 0x7FFFFFFF;
  bmp.height = -0x7FFFFFFF;
  bmp.pixel_data.assign(16, std::byte{0});
  EXPECT_FALSE(decode_image(bmp_raw(bmp), ImageFormat::Bmp, kThumbnailDecodeLimits).has_value());

  // 10^12 pixels claimed, with three samples of data.
  EXPECT_FALSE(decode_image(tiff_raw(1'000'000, 1'000'000, 3, 2, {1, 2, 3}), ImageFormat::Tiff,
                            kThumbnailDecodeLimits)
                   .has_value());
}

TEST(ImageBadInput, BmpHeadersThatMakeNoSense) {
  RawBmp base;
  base.width = 2;
  base.height = 2;
  base.pixel_data.assign(16, std::byte{0});
  // The unchanged 2 by 2, 24-bit base must decode. Each check below changes one field, so a
  // refusal can only come from that change.
  ASSERT_TRUE(decode_image(bmp_raw(base), ImageFormat::Bmp, kRoomy).has_value());
  auto with = [&](auto change) {
    RawBmp s = base;
    change(s);
    return decode_image(bmp_raw(s), ImageFormat::Bmp, kRoomy).has_value();
  };
  EXPECT_FALSE(with([](RawBmp& s) { s.width = 0; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.width = -2; }));
  // INT32_MIN cannot be negated within int32, so a top-down height cannot be read from it.
  EXPECT_FALSE(with([](RawBmp& s) { s.height = INT32_MIN; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.bpp = 7; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.compression = 4; }));              // embedded JPEG
  EXPECT_FALSE(with([](RawBmp& s) { s.compression = 1; }));              // RLE8 at 24 bits
  EXPECT_FALSE(with([](RawBmp& s) { s.header_size = 20; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.bpp = 8; }));                      // no palette
  EXPECT_FALSE(with([](RawBmp& s) {                                       // mask not one run of bits
    s.bpp = 32;
    s.compression = 3;
    // The red mask has two separate runs of bits.
    s.masks = {0x00F0F000, 0x0000FF00, 0x000000FF};
    s.pixel_data.assign(16, std::byte{0});
  }));
  EXPECT_FALSE(with([](RawBmp& s) {  // RLE that stops on the first of two rows
    s.height = 3;
    s.bpp = 8;
    s.compression = 1;
    s.palette = {0};
    // A run of two pixels and an end of line, then the data stops with no end-of-picture code
    // while the header still claims more rows.
    s.pixel_data = bytes_of({2, 0, 0, 0});
  }));
}

}  // namespace
}  // namespace pagefold
