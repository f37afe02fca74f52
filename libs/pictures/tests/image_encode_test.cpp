/*
 * Checks the encoders by reading their output back. The JPEG tests parse the written stream with
 * read_facts and compare size, components, the progressive and arithmetic flags, sampling factors,
 * quantisation tables and Huffman bit counts with the expected settings. Other tests cover the
 * inputs both encoders refuse, and format detection by file name and by leading bytes.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

// The tables follow libjpeg's quality scaling: quality 72 at or above 50 gives a scale of 200 - 2
// * 72 = 56 percent of the standard tables.
TEST(JpegEncode, ThumbnailIsBaselineQuality72FullChromaStandardTables) {
  const ByteVec bytes = *encode_jpeg(pattern(37, 21), JpegSettings{72, false, false});
  JpegFacts f;
  ASSERT_TRUE(read_facts(bytes, f));
  EXPECT_EQ(f.width, 37u);
  EXPECT_EQ(f.height, 21u);
  EXPECT_EQ(f.components, 3);
  EXPECT_FALSE(f.progressive);
  EXPECT_FALSE(f.arithmetic);
  for (int c = 0; c < 3; ++c) {
    // A 1 by 1 sampling factor for every component means no chroma subsampling.
    EXPECT_EQ(f.sampling[c][0], 1) << c;
    EXPECT_EQ(f.sampling[c][1], 1) << c;
  }
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(f.luminance[i], scaled(kLuminance[i], 56)) << i;
    EXPECT_EQ(f.chrominance[i], scaled(kChrominance[i], 56)) << i;
  }
  EXPECT_TRUE(std::equal(f.dc_bits, f.dc_bits + 16, kDcLuminanceBits));
  EXPECT_TRUE(std::equal(f.ac_bits, f.ac_bits + 16, kAcLuminanceBits));
}

TEST(JpegEncode, PreviewIsBaselineQuality75) {
  const ByteVec bytes = *encode_jpeg(pattern(64, 48), kPreviewJpeg);
  JpegFacts f;
  ASSERT_TRUE(read_facts(bytes, f));
  EXPECT_FALSE(f.progressive);
  for (int i = 0; i < 64; ++i) {
    // A scale of 50 is 200 - 2 * 75, so the preview settings encode at quality 75.
    EXPECT_EQ(f.luminance[i], scaled(kLuminance[i], 50)) << i;
    EXPECT_EQ(f.chrominance[i], scaled(kChrominance[i], 50)) << i;
  }
}

TEST(JpegEncode, RefusesWhatItCannotHold) {
  // The refused inputs are alpha, 16-bit samples, an empty image, quality 0 and a sample buffer
  // one byte short; a refusal must come back as an empty result, not a crash.
  EXPECT_FALSE(encode_jpeg(pattern(4, 4, PixelLayout::Rgba), kPreviewJpeg).has_value());
  EXPECT_FALSE(encode_jpeg(pattern(4, 4, PixelLayout::Rgb, 16), kPreviewJpeg).has_value());
  EXPECT_FALSE(encode_jpeg(Image{}, kPreviewJpeg).has_value());
  EXPECT_FALSE(encode_jpeg(pattern(4, 4), JpegSettings{0, true, true}).has_value());
  Image short_buffer = pattern(4, 4);
  short_buffer.samples8.pop_back();
  EXPECT_FALSE(encode_jpeg(short_buffer, kPreviewJpeg).has_value());
  EXPECT_FALSE(encode_png(short_buffer).has_value());
}

TEST(ImageFormats, ByFileNameAndByLeadingBytes) {
  const std::pair<const char*, std::optional<ImageFormat>> names[] = {
      {"Photo.PNG", ImageFormat::Png},
      {"a.apng", ImageFormat::Png},
      {"x.JFIF", ImageFormat::Jpeg},
      {"x.jpg", ImageFormat::Jpeg},
      {"x.Jpeg", ImageFormat::Jpeg},
      {"anim.gif", ImageFormat::Gif},
      {"scan.BMP", ImageFormat::Bmp},
      {"a.tIfF", ImageFormat::Tiff},
      {"a.tif", ImageFormat::Tiff},
      {"archive.png.gif", ImageFormat::Gif},
      {"photo", std::nullopt},
      {"photo.", std::nullopt},
      {".png", std::nullopt},
      {"photo.webp", std::nullopt},
      {"photo.avif", std::nullopt},
      {"photo.pngx", std::nullopt},
      {"", std::nullopt},
  };
  // Extensions match in any case and only the last one counts, so "archive.png.gif" is a GIF. A
  // bare ".png", a trailing dot and unknown extensions give nullopt.
  for (const auto& [name, want] : names) EXPECT_EQ(image_format_for_file_name(name), want) << name;

  auto guess = [](std::initializer_list<int> v) {
    ByteVec b;
    for (int x : v) b.push_back(std::byte(x));
    return guess_image_format(b);
  };
  EXPECT_EQ(guess({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), ImageFormat::Png);
  EXPECT_EQ(guess({0xFF, 0xD8, 0xFF}), ImageFormat::Jpeg);
  EXPECT_EQ(guess({'G', 'I', 'F', '8', '9', 'a'}), ImageFormat::Gif);
  EXPECT_EQ(guess({'G', 'I', 'F', '8', '7', 'a'}), ImageFormat::Gif);
  EXPECT_EQ(guess({'B', 'M'}), ImageFormat::Bmp);
  EXPECT_EQ(guess({'I', 'I', 42, 0}), ImageFormat::Tiff);
  EXPECT_EQ(guess({'M', 'M', 0, 42}), ImageFormat::Tiff);
  // Near misses are refused: a GIF version other than 87a or 89a, the first 4 of the PNG
  // signature's 8 bytes, a RIFF WEBP header (which has no image format here) and no bytes at all.
  EXPECT_EQ(guess({'G', 'I', 'F', '8', '8', 'a'}), std::nullopt);
  EXPECT_EQ(guess({0x89, 'P', 'N', 'G'}), std::nullopt);
  EXPECT_EQ(guess({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), std::nullopt);
  EXPECT_EQ(guess({}), std::nullopt);
}

}  // namespace
}  // namespace pagefold
