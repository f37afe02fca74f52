/*
 * Checks that decode_image either refuses or survives broken input in each of its five formats,
 * and that it enforces DecodeLimits. valid_samples builds one small valid file per format, plus
 * interlaced PNG and RLE8 BMP variants, from the fixture writers. The bad-input tests then cut,
 * scramble or cross-feed those bytes. Some of them only require that the call returns. Others
 * require an empty result. The limit tests build pictures of known size and check that they are
 * refused by limits just below that size, or by headers that declare far more pixels than the data
 * holds.
 */
#include <gtest/gtest.h>

#include <limits>

#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

// One known-good file, with the format it must decode as and a name printed when an expectation
// fails.
struct Sample {
  const char* name;
  ImageFormat format;
  ByteVec bytes;
};

std::vector<Sample> valid_samples() {
  RawBmp bmp;
  bmp.width = 5;
  bmp.height = 3;
  // 24-bit rows of 5 pixels take 15 bytes, padded to 16, so 3 rows need 48 bytes.
  bmp.pixel_data.assign(3 * 16, std::byte{0x5A});
  RawBmp rle;
  rle.width = 4;
  rle.height = 2;
  rle.bpp = 8;
  rle.compression = 1;
  rle.palette = {0, 0xFFFFFF};
  // RLE8 codes: a run of 4 of palette index 1, end of line, a run of 4 of index 0, end of bitmap.
  rle.pixel_data = bytes_of({4, 1, 0, 0, 4, 0, 0, 1});
  GifFrame frame{0, 0, 6, 5, true, 1, {}};
  // 30 indices fill the 6 x 5 frame and cycle through 0 to 3, all inside the four-colour palette.
  for (int i = 0; i < 30; ++i) frame.indices.push_back(static_cast<GifPixelType>(i % 4));
  RawPng interlaced;
  interlaced.width = 9;
  interlaced.height = 9;
  interlaced.interlaced = true;
  // Nine grey rows of nine bytes each, every row one flat value y * 20.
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

// Every prefix shorter than the whole file, from 0 bytes upward, is decoded and its result
// ignored: it need only return. Half the file and no bytes at all must both fail.
TEST(ImageBadInput, EveryTruncationIsSafeAndHalfAFileFails) {
  for (const auto& s : valid_samples()) {
    ASSERT_TRUE(decode_image(s.bytes, s.format, kRoomy).has_value()) << s.name;
    for (std::size_t n = 0; n < s.bytes.size(); ++n) {
      (void)decode_image(std::span(s.bytes).first(n), s.format, kRoomy);
    }
    EXPECT_FALSE(decode_image(std::span(s.bytes).first(s.bytes.size() / 2), s.format, kRoomy).has_value()) << s.name;
    EXPECT_FALSE(decode_image({}, s.format, kRoomy).has_value()) << s.name;
  }
}

TEST(ImageBadInput, CorruptedBytesNeverCrash) {
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator makes every run corrupt the same bytes.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const auto& s : valid_samples()) {
    for (int round = 0; round < 400; ++round) {
      ByteVec bytes = s.bytes;
      // Each of the 400 rounds replaces 1 to 4 bytes of a fresh copy, chosen by position modulo
      // the size and given the top 8 bits of the next value.
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] = std::byte(next() >> 24);
      (void)decode_image(bytes, s.format, kRoomy);
    }
  }
}

TEST(ImageBadInput, EachDecoderRejectsTheOthersBytes) {
  for (const auto& s : valid_samples()) {
    for (auto format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Tiff}) {
      if (format != s.format) {
        // A valid file handed to any other format's decoder must come back empty.
        EXPECT_FALSE(decode_image(s.bytes, format, kRoomy).has_value()) << s.name;
      }
    }
  }
}

// Same picture per format, 40 x 30, checked against limits one step too tight.
TEST(ImageLimits, WidthHeightAndMemoryAreCheckedPerFormat) {
  const Image rgb = pattern(40, 30);
  // 1200 indices of colour 1 fill the whole 40 x 30 screen, with no interlace and no transparency.
  GifFrame frame{0, 0, 40, 30, false, -1, std::vector<GifPixelType>(1200, 1)};
  RawBmp bmp;
  bmp.width = 40;
  bmp.height = 30;
  // A row of 40 pixels at 24 bits is 120 bytes, already a multiple of 4, so 30 rows need 3600
  // bytes without padding.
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
    // The memory limit is one byte under 40 x 30 x 3 = 3600.
    EXPECT_FALSE(decode_image(bytes, format, DecodeLimits{40, 30, 40 * 30 * 3 - 1}).has_value()) << f;
  }
}

// A progressive JPEG keeps every coefficient of the picture in libjpeg's own memory, which
// the limit caps as well; a baseline file of the same size needs only a few rows.
TEST(ImageLimits, JpegWorkingMemoryCountsAgainstTheLimit) {
  const Image img = pattern(512, 512);
  // 512 x 512 x 3 = 786,432 bytes of pixels plus 262,144 bytes of headroom makes exactly 1 MiB.
  // The baseline file fits in that, and the progressive one only fits under kRoomy.
  const DecodeLimits tight{1000, 1000, 512 * 512 * 3 + (256 << 10)};
  EXPECT_TRUE(decode_image(jpeg_raw(512, 512, JCS_RGB, 3, img.samples8), ImageFormat::Jpeg, tight).has_value());
  const ByteVec progressive = jpeg_raw(512, 512, JCS_RGB, 3, img.samples8, true);
  EXPECT_FALSE(decode_image(progressive, ImageFormat::Jpeg, tight).has_value());
  EXPECT_TRUE(decode_image(progressive, ImageFormat::Jpeg, kRoomy).has_value());
}

// Headers that promise huge pictures with almost no data behind them: refused from the
// header, before anything of that size is allocated.
TEST(ImageLimits, LyingHeadersAreRefusedBeforeAllocating) {
  // Memory alone bounds these, as it does the app's thumbnails.
  constexpr DecodeLimits kUnboundedSides{std::numeric_limits<std::uint32_t>::max(),
                                         std::numeric_limits<std::uint32_t>::max(), std::uint64_t{512} << 20};
  auto huge_png = [](std::uint32_t w, std::uint32_t h) {
    // Declares a w x h, 8-bit RGBA picture backed by a four-byte image data chunk.
    return png_declaring(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, bytes_of({0x78, 0x9C, 0x03, 0x00}));
  };
  EXPECT_FALSE(decode_image(huge_png(20'001, 1), ImageFormat::Png, kPreviewDecodeLimits).has_value());
  EXPECT_FALSE(decode_image(huge_png(20'000, 20'000), ImageFormat::Png, kPreviewDecodeLimits).has_value());
  // At 4 bytes a pixel, 100,000 x 100,000 needs 4 x 10^10 bytes, far over the 512 MiB here.
  EXPECT_FALSE(decode_image(huge_png(100'000, 100'000), ImageFormat::Png, kUnboundedSides).has_value());

  ByteVec jpeg = jpeg_of(pattern(8, 8));
  // The bound i + 8 keeps bytes i + 5 to i + 8 inside the buffer. Both sides become 0xFF00, which
  // is 65,280 big-endian, over 4 billion pixels.
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == std::byte{0xFF} && jpeg[i + 1] == std::byte{0xC0}) {  // SOF0: height, width at +5
      jpeg[i + 5] = jpeg[i + 7] = std::byte{0xFF};
      jpeg[i + 6] = jpeg[i + 8] = std::byte{0x00};
      break;
    }
  }
  EXPECT_FALSE(decode_image(jpeg, ImageFormat::Jpeg, kUnboundedSides).has_value());

  GifFrame frame{0, 0, 1, 1, false, -1, {1}};
  ByteVec gif = gif_of(1, 1, kGifColours, {frame});
  gif[6] = gif[7] = gif[8] = gif[9] = std::byte{0xFF};  // screen 65535 x 65535
  EXPECT_FALSE(decode_image(gif, ImageFormat::Gif, kUnboundedSides).has_value());

  RawBmp bmp;
  // A negative height marks a top-down BMP. Its magnitude here is as large as width's, with only
  // 16 bytes of pixels behind it.
  bmp.width = 0x7FFFFFFF;
  bmp.height = -0x7FFFFFFF;
  bmp.pixel_data.assign(16, std::byte{0});
  EXPECT_FALSE(decode_image(bmp_raw(bmp), ImageFormat::Bmp, kUnboundedSides).has_value());

  // 10^6 x 10^6 pixels at 3 samples each, backed by three data bytes.
  EXPECT_FALSE(
      decode_image(tiff_raw(1'000'000, 1'000'000, 3, 2, {1, 2, 3}), ImageFormat::Tiff, kUnboundedSides).has_value());
}

TEST(ImageBadInput, BmpHeadersThatMakeNoSense) {
  // 2 x 2 at 24 bits: each 6-byte row is padded to 8, so 16 bytes in all. The base must decode, so
  // each refusal below comes from its single change.
  RawBmp base;
  base.width = 2;
  base.height = 2;
  base.pixel_data.assign(16, std::byte{0});
  ASSERT_TRUE(decode_image(bmp_raw(base), ImageFormat::Bmp, kRoomy).has_value());
  auto with = [&](auto change) {
    RawBmp s = base;
    change(s);
    return decode_image(bmp_raw(s), ImageFormat::Bmp, kRoomy).has_value();
  };
  EXPECT_FALSE(with([](RawBmp& s) { s.width = 0; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.width = -2; }));
  // INT32_MIN has no positive counterpart in 32 bits.
  EXPECT_FALSE(with([](RawBmp& s) { s.height = INT32_MIN; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.bpp = 7; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.compression = 4; }));  // embedded JPEG
  EXPECT_FALSE(with([](RawBmp& s) { s.compression = 1; }));  // RLE8 at 24 bits
  EXPECT_FALSE(with([](RawBmp& s) { s.header_size = 20; }));
  EXPECT_FALSE(with([](RawBmp& s) { s.bpp = 8; }));  // no palette
  EXPECT_FALSE(with([](RawBmp& s) {                  // mask not one run of bits
    s.bpp = 32;
    s.compression = 3;
    s.masks = {0x00F0F000, 0x0000FF00, 0x000000FF};
    s.pixel_data.assign(16, std::byte{0});
  }));
  EXPECT_FALSE(with([](RawBmp& s) {  // RLE that stops on the first of two rows
    s.height = 3;
    s.bpp = 8;
    s.compression = 1;
    s.palette = {0};
    // One run of two index-0 pixels and an end-of-line code, with no end-of-bitmap code, so later
    // rows get no data.
    s.pixel_data = bytes_of({2, 0, 0, 0});
  }));
}

}  // namespace
}  // namespace pagefold
