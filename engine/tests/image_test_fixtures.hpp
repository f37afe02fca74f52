// Small pictures made in code for the picture tests: PNG through libpng, JPEG through
// libjpeg, GIF through giflib, BMP and TIFF written byte by byte.
#pragma once

#include <gif_lib.h>
#include <png.h>

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image.hpp"

namespace pagefold::testing_images {

using ByteVec = std::vector<std::byte>;

// Writes the low byte first, the little-endian order the BMP and TIFF headers below use; 0x1234
// becomes 0x34, 0x12.
inline void put16(ByteVec& v, std::uint16_t x) {
  v.push_back(std::byte(x & 0xFF));
  v.push_back(std::byte(x >> 8));
}
// Four bytes, lowest first; 40 becomes 28 00 00 00.
inline void put32(ByteVec& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(std::byte((x >> (8 * i)) & 0xFF));
}
// Overwrites four bytes already in place, so a value known only after later bytes are written can
// be patched in. The range at to at + 3 must already exist in the vector.
inline void set32(ByteVec& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = std::byte((x >> (8 * i)) & 0xFF);
}

// A deterministic picture whose samples vary with position and channel.
inline Image pattern(std::uint32_t w, std::uint32_t h, PixelLayout layout = PixelLayout::Rgb, std::uint8_t depth = 8) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  img.bit_depth = depth;
  // The count is worked out in size_t, so w * h * channels is not done in 32 bits.
  const std::size_t n = static_cast<std::size_t>(w) * h * img.channels();
  // Only the sample vector that matches the depth is filled. The other stays empty.
  if (depth == 16) img.samples16.resize(n);
  else img.samples8.resize(n);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (unsigned c = 0; c < img.channels(); ++c, ++i) {
        // Samples change with column, row and channel. At x = 1, y = 2, channel 0 gives 7 + 26 =
        // 33, and channel 1 gives 33 + 61 = 94.
        const std::uint32_t v = (x * 7 + y * 13 + c * 61) & 0xFF;
        // The alpha channel is the last one, and only when the layout has alpha.
        const bool alpha = img.has_alpha() && c + 1 == img.channels();
        // Alpha stays between 128 and 255, so no pixel is fully transparent.
        const std::uint32_t a = 128 + ((x + y) & 0x7F);
        // Multiplying by 257 spreads an 8-bit value over 16 bits, since 255 * 257 = 65535. Adding
        // x & 0xFF makes the low bytes vary with the column. At v = 33, x = 1 the sample is 8482.
        if (depth == 16) img.samples16[i] = static_cast<std::uint16_t>(alpha ? a * 257 : v * 257 + (x & 0xFF));
        else img.samples8[i] = static_cast<std::uint8_t>(alpha ? a : v);
      }
    }
  }
  return img;
}

inline Image solid(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  Image img;
  img.width = w;
  img.height = h;
  // The layout is the enum value equal to the number of samples in px.
  img.layout = static_cast<PixelLayout>(px.size());
  // Appends the whole px sequence once for each of the w * h pixels.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.samples8.insert(img.samples8.end(), px.begin(), px.end());
  return img;
}

inline ByteVec png_of(const Image& img) {
  auto bytes = encode_png(img);
  // A failed encode throws with the encoder's error text, so a test fails at once instead of going
  // on with no bytes.
  if (!bytes) throw std::runtime_error(bytes.error());
  return *bytes;
}

inline ByteVec jpeg_of(const Image& rgb, int quality = 90) {
  auto bytes = encode_jpeg(rgb, JpegSettings{quality, false, false});
  if (!bytes) throw std::runtime_error(bytes.error());
  return *bytes;
}

// A PNG written straight through libpng, for colour types our encoder never produces.
struct RawPng {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_GRAY;
  int bit_depth = 8;
  bool interlaced = false;
  int compression_level = -1;  // zlib level; 0 stores the rows uncompressed
  // Written as a PLTE chunk only when non-empty. A palette colour type needs it.
  std::vector<png_color> palette;
  std::vector<png_byte> trns_alpha;      // palette transparency
  std::optional<png_color_16> trns_key;  // grey or RGB colour key
  std::vector<std::vector<png_byte>> rows;  // packed as PNG stores them (16 bits big-endian)
};

inline ByteVec png_raw(const RawPng& raw) {
  ByteVec out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error, so the structs are freed and a runtime_error is thrown.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png_raw failed");
  }
  // libpng's output goes into out through the io pointer. The flush callback does nothing because
  // there is nothing to flush.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<ByteVec*>(png_get_io_ptr(p));
        o->insert(o->end(), reinterpret_cast<std::byte*>(data), reinterpret_cast<std::byte*>(data) + n);
      },
      [](png_structp) {});
  // A negative level leaves libpng's default compression.
  if (raw.compression_level >= 0) png_set_compression_level(png, raw.compression_level);
  png_set_IHDR(png, info, raw.width, raw.height, raw.bit_depth, raw.color_type,
               raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
  // Palette alpha and the colour key are each written only when set.
  if (!raw.trns_alpha.empty()) {
    png_set_tRNS(png, info, raw.trns_alpha.data(), static_cast<int>(raw.trns_alpha.size()), nullptr);
  }
  if (raw.trns_key) {
    png_color_16 key = *raw.trns_key;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  // Gives 7 passes for Adam7 and 1 otherwise. Each pass is fed every row, and libpng picks the
  // pixels that belong to that pass.
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p) {
    for (const auto& row : raw.rows) png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8-bit picture as a PNG whose rows are stored without compression: a large original
// that any reduced copy undercuts.
inline ByteVec stored_png(const Image& img) {
  RawPng raw;
  raw.width = img.width;
  raw.height = img.height;
  raw.compression_level = 0;
  // Indexed by channel count, 1 to 4. Entry 0 only fills the slot for zero channels.
  const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  raw.color_type = types[img.channels()];
  // Bytes per row of 8-bit samples; a 3-pixel RGB row is 9 bytes.
  const std::size_t stride = std::size_t{img.width} * img.channels();
  for (std::uint32_t y = 0; y < img.height; ++y) {
    raw.rows.emplace_back(img.samples8.begin() + y * stride, img.samples8.begin() + (y + 1) * stride);
  }
  return png_raw(raw);
}

// A GIF through giflib: one or more frames of palette indices.
struct GifFrame {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlaced = false;
  // Negative means no graphics control extension is written for the frame.
  int transparent = -1;
  std::vector<GifPixelType> indices;  // width * height, in display order
};

inline ByteVec gif_of(int screen_w, int screen_h, const std::vector<GifColorType>& colours,
                      const std::vector<GifFrame>& frames) {
  ByteVec out;
  int err = 0;
  // The callback appends to out, reached through UserData, and returns n so giflib sees every byte
  // as written.
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* g, const GifByteType* data, int n) {
                                auto* o = static_cast<ByteVec*>(g->UserData);
                                o->insert(o->end(), reinterpret_cast<const std::byte*>(data),
                                          reinterpret_cast<const std::byte*>(data) + n);
                                return n;
                              },
                              &err);
  // The colour table needs a power-of-two size of at least 2. Four colours stay 4, five grow to 8.
  // The added entries come from resize, so they are zero-valued.
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  std::vector<GifColorType> padded = colours;
  padded.resize(static_cast<std::size_t>(size));
  ColorMapObject* map = GifMakeMapObject(size, padded.data());
  // Marks the file GIF89, the version that carries the extension blocks.
  EGifSetGifVersion(gif, true);
  // Colour resolution 8, background index 0, and the padded table as the global map.
  EGifPutScreenDesc(gif, screen_w, screen_h, 8, 0, map);
  for (const auto& f : frames) {
    // The control extension goes just before the image descriptor it applies to.
    if (f.transparent >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = f.transparent;
      GifByteType ext[4];
      const auto len = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    }
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr);
    std::vector<int> order;
    if (f.interlaced) {
      // Rows go out in the four GIF interlace passes: from 0 step 8, from 4 step 8, from 2 step 4,
      // then from 1 step 2. A 5-row frame is sent as 0, 4, 2, 1, 3.
      for (int start : {0, 4, 2, 1}) {
        const int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
        for (int r = start; r < f.height; r += step) order.push_back(r);
      }
    } else {
      for (int r = 0; r < f.height; ++r) order.push_back(r);
    }
    for (int r : order) {
      // Rows are cut from indices, which is in display order, so it must hold width * height
      // entries.
      std::vector<GifPixelType> line(f.indices.begin() + r * f.width, f.indices.begin() + (r + 1) * f.width);
      EGifPutLine(gif, line.data(), f.width);
    }
  }
  // Closing writes the trailer and frees gif. The colour map is freed after that.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// A BMP written byte by byte. `pixel_data` is stored as given (rows padded by the caller).
struct RawBmp {
  // 12 selects the short core header, with 16-bit sizes and 3-byte palette entries. Any other size
  // uses the 40-byte field layout.
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  // Up to four masks are written inside a header larger than 40 bytes. Missing ones are written as
  // zero.
  std::vector<std::uint32_t> masks;  // after a 40-byte header, or inside a larger one
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  ByteVec pixel_data;
};

inline ByteVec bmp_raw(const RawBmp& s) {
  // The 14-byte file header: 'BM', file size, a reserved word, then the pixel data offset at byte
  // 10.
  ByteVec v{std::byte('B'), std::byte('M')};
  put32(v, 0);  // file size, patched below
  put32(v, 0);
  put32(v, 0);  // pixel data offset, patched below
  const std::size_t header_at = v.size();
  put32(v, s.header_size);
  if (s.header_size == 12) {
    put16(v, static_cast<std::uint16_t>(s.width));
    put16(v, static_cast<std::uint16_t>(s.height));
    put16(v, 1);
    put16(v, s.bpp);
  } else {
    put32(v, static_cast<std::uint32_t>(s.width));
    put32(v, static_cast<std::uint32_t>(s.height));
    put16(v, 1);
    put16(v, s.bpp);
    put32(v, s.compression);
    // The image size field is the length of pixel_data exactly as given.
    put32(v, static_cast<std::uint32_t>(s.pixel_data.size()));
    // 2835 pixels per metre, about 72 dpi, in both directions.
    put32(v, 2835);
    put32(v, 2835);
    put32(v, s.colours_used);
    put32(v, 0);
    // The header is zero-padded up to header_size, so header_at plus header_size ends where the
    // palette begins.
    if (s.header_size > 40) {
      for (std::size_t i = 0; i < 4; ++i) put32(v, i < s.masks.size() ? s.masks[i] : 0);
      while (v.size() < header_at + s.header_size) v.push_back(std::byte{0});
    } else {
      for (auto m : s.masks) put32(v, m);
    }
  }
  for (auto c : s.palette) {
    v.push_back(std::byte(c & 0xFF));
    v.push_back(std::byte((c >> 8) & 0xFF));
    v.push_back(std::byte((c >> 16) & 0xFF));
    // Palette entries are B, G, R, plus a zero fourth byte unless the header is the 12-byte kind.
    if (s.header_size != 12) v.push_back(std::byte{0});
  }
  // Pixel data starts right after the palette, so the offset is the length written so far.
  set32(v, 10, static_cast<std::uint32_t>(v.size()));
  v.insert(v.end(), s.pixel_data.begin(), s.pixel_data.end());
  set32(v, 2, static_cast<std::uint32_t>(v.size()));
  return v;
}

// A little-endian, uncompressed, single-strip TIFF of 8-bit samples.
inline ByteVec tiff_raw(std::uint32_t w, std::uint32_t h, std::uint16_t samples, std::uint16_t photometric,
                        const std::vector<std::uint8_t>& data, std::uint16_t extra_sample_kind = 0) {
  // "II" marks little-endian, then the magic 42 and the first IFD at offset 8.
  ByteVec v{std::byte('I'), std::byte('I'), std::byte{42}, std::byte{0}};
  put32(v, 8);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // Entries must stay in ascending tag order, as TIFF requires. Type 3 is SHORT and type 4 is
  // LONG. Compression 1 is none, and one strip holds all h rows.
  std::vector<Entry> entries = {
      {256, 4, 1, w},
      {257, 4, 1, h},
      {258, 3, 1, 8},  // bits per sample (only the first value is needed for 1 sample)
      {259, 3, 1, 1},
      {262, 3, 1, photometric},
      {273, 4, 1, 0},  // strip offset, patched
      {277, 3, 1, samples},
      {278, 4, 1, h},
      {279, 4, 1, static_cast<std::uint32_t>(data.size())},
  };
  // With several samples, bits-per-sample becomes an array placed after the IFD. Its offset is
  // patched in later.
  if (samples > 1) entries[2] = {258, 3, samples, 0};  // patched to an array offset
  // Tag 338 (ExtraSamples) goes last, which keeps the tags in order.
  if (extra_sample_kind) entries.push_back({338, 3, 1, extra_sample_kind});
  put16(v, static_cast<std::uint16_t>(entries.size()));
  const std::size_t entries_at = v.size();
  for (const auto& e : entries) {
    put16(v, e.tag);
    put16(v, e.type);
    put32(v, e.count);
    put32(v, e.value);
  }
  // A next-IFD offset of 0 ends the chain after one image.
  put32(v, 0);
  if (samples > 1) {
    // Each entry is 12 bytes, with its value at byte 8. Entry 2's value sits at entries_at + 32,
    // which is 42 when entries_at is 10.
    set32(v, entries_at + 2 * 12 + 8, static_cast<std::uint32_t>(v.size()));
    for (int i = 0; i < samples; ++i) put16(v, 8);
  }
  // Entry 5's value points to the strip, written right after any bits-per-sample array.
  set32(v, entries_at + 5 * 12 + 8, static_cast<std::uint32_t>(v.size()));
  for (auto b : data) v.push_back(std::byte(b));
  return v;
}

// Builds literal byte sequences from int lists, each taken as one byte.
inline ByteVec bytes_of(std::initializer_list<int> v) {
  ByteVec out;
  for (int b : v) out.push_back(std::byte(b));
  return out;
}

// Black, red, green and blue. Four is already a power of two, so gif_of adds no padding.
inline const std::vector<GifColorType> kGifColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// A JPEG straight through libjpeg at quality 100, for colour spaces and progressive
// files that our encoder never writes.
inline ByteVec jpeg_raw(std::uint32_t w, std::uint32_t h, J_COLOR_SPACE space, int components,
                 const std::vector<std::uint8_t>& samples, bool progressive = false) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // libjpeg's standard error manager handles fatal errors itself; no setjmp is set up here.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates buf and grows it while writing. It is released with free once copied.
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  // Defaults depend on in_color_space, so that field is set first.
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantisation tables.
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    // samples must hold w * h * components bytes. The const_cast only fits libjpeg's non-const row
    // type.
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * w * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  ByteVec out(reinterpret_cast<std::byte*>(buf), reinterpret_cast<std::byte*>(buf) + size);
  std::free(buf);
  return out;
}

inline std::vector<std::uint8_t> rgb_at(const Image& img, std::uint32_t x, std::uint32_t y) {
  const auto c = img.channels();
  // Offset of pixel (x, y) in 8-bit samples; x = 1, y = 2 in a 4-wide RGB image is (2 * 4 + 1) * 3
  // = 27.
  const auto* p = img.samples8.data() + (static_cast<std::size_t>(y) * img.width + x) * c;
  return {p, p + c};
}

}  // namespace pagefold::testing_images
