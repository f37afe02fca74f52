#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "pagefold/pictures/image.hpp"
#include "image_test_fixtures.hpp"

namespace pagefold {
namespace {

using namespace testing_images;

// ITU-T T.81 Annex K.1 and K.2, in natural (row-major) order.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Annex K.3 code-length counts (BITS) of the DC and AC luminance tables.
constexpr int kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr int kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};

struct JpegFacts {
  std::uint32_t width = 0, height = 0;
  int components = 0;
  bool progressive = false;
  bool arithmetic = false;
  int sampling[3][2] = {};
  int luminance[64] = {};
  int chrominance[64] = {};
  int dc_bits[16] = {};
  int ac_bits[16] = {};
};

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

bool read_facts(const ByteVec& bytes, JpegFacts& f) {
  jpeg_decompress_struct cinfo{};
  ErrorJump err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); };
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  f.width = cinfo.image_width;
  f.height = cinfo.image_height;
  f.components = cinfo.num_components;
  f.progressive = cinfo.progressive_mode;
  f.arithmetic = cinfo.arith_code;
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    f.sampling[c][0] = cinfo.comp_info[c].h_samp_factor;
    f.sampling[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  for (int i = 0; i < 64; ++i) {
    f.luminance[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
    f.chrominance[i] = cinfo.quant_tbl_ptrs[1] ? cinfo.quant_tbl_ptrs[1]->quantval[i] : 0;
  }
  // Huffman tables are read with the first scan header.
  jpeg_start_decompress(&cinfo);
  for (int i = 0; i < 16; ++i) {
    f.dc_bits[i] = cinfo.dc_huff_tbl_ptrs[0]->bits[i + 1];
    f.ac_bits[i] = cinfo.ac_huff_tbl_ptrs[0]->bits[i + 1];
  }
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// libjpeg's quality scaling of a base table.
int scaled(int base, int percent) { return std::clamp((base * percent + 50) / 100, 1, 255); }

TEST(JpegEncode, ThumbnailIsBaselineQuality72FullChromaStandardTables) {
  const ByteVec bytes = *encode_jpeg(pattern(37, 21), kThumbnailJpeg);
  JpegFacts f;
  ASSERT_TRUE(read_facts(bytes, f));
  EXPECT_EQ(f.width, 37u);
  EXPECT_EQ(f.height, 21u);
  EXPECT_EQ(f.components, 3);
  EXPECT_FALSE(f.progressive);
  EXPECT_FALSE(f.arithmetic);
  for (int c = 0; c < 3; ++c) {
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
    EXPECT_EQ(f.luminance[i], scaled(kLuminance[i], 50)) << i;
    EXPECT_EQ(f.chrominance[i], scaled(kChrominance[i], 50)) << i;
  }
}

TEST(JpegEncode, RefusesWhatItCannotHold) {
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
      {"Photo.PNG", ImageFormat::Png},  {"a.apng", ImageFormat::Png},    {"x.JFIF", ImageFormat::Jpeg},
      {"x.jpg", ImageFormat::Jpeg},     {"x.Jpeg", ImageFormat::Jpeg},   {"anim.gif", ImageFormat::Gif},
      {"scan.BMP", ImageFormat::Bmp},   {"a.tIfF", ImageFormat::Tiff},   {"a.tif", ImageFormat::Tiff},
      {"archive.png.gif", ImageFormat::Gif},
      {"photo", std::nullopt},          {"photo.", std::nullopt},        {".png", std::nullopt},
      {"photo.webp", std::nullopt},     {"photo.avif", std::nullopt},    {"photo.pngx", std::nullopt},
      {"", std::nullopt},
  };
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
  EXPECT_EQ(guess({'G', 'I', 'F', '8', '8', 'a'}), std::nullopt);
  EXPECT_EQ(guess({0x89, 'P', 'N', 'G'}), std::nullopt);
  EXPECT_EQ(guess({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), std::nullopt);
  EXPECT_EQ(guess({}), std::nullopt);
}

TEST(MakeThumbnail, FitsTheBoxEnlargingToo) {
  struct Case {
    std::uint32_t w, h, edge, want_w, want_h;
  };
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
}  // namespace pagefold
