// Small pictures made in code for the picture tests: PNG through libpng, JPEG through
// libjpeg, GIF through giflib, BMP and TIFF written byte by byte.
#pragma once

#include <gif_lib.h>
#include <png.h>

#include <jpeglib.h>
#include <cstdio>  // before jpeglib.h, which needs FILE

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pagefold/pictures/image.hpp"

namespace pagefold::testing_images {

using ByteVec = std::vector<std::byte>;

inline void put16(ByteVec& v, std::uint16_t x) {
  v.push_back(std::byte(x & 0xFF));
  v.push_back(std::byte(x >> 8));
}
inline void put32(ByteVec& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(std::byte((x >> (8 * i)) & 0xFF));
}
inline void set32(ByteVec& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = std::byte((x >> (8 * i)) & 0xFF);
}

// Limits no test picture comes near.
inline constexpr DecodeLimits kRoomy{100'000, 100'000, std::uint64_t{64} << 20};

// A deterministic picture whose samples vary with position and channel.
inline Image pattern(std::uint32_t w, std::uint32_t h, PixelLayout layout = PixelLayout::Rgb, std::uint8_t depth = 8) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  img.bit_depth = depth;
  const std::size_t n = static_cast<std::size_t>(w) * h * img.channels();
  if (depth == 16)
    img.samples16.resize(n);
  else
    img.samples8.resize(n);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (unsigned c = 0; c < img.channels(); ++c, ++i) {
        const std::uint32_t v = (x * 7 + y * 13 + c * 61) & 0xFF;
        const bool alpha = img.has_alpha() && c + 1 == img.channels();
        const std::uint32_t a = 128 + ((x + y) & 0x7F);
        if (depth == 16)
          img.samples16[i] = static_cast<std::uint16_t>(alpha ? a * 257 : v * 257 + (x & 0xFF));
        else
          img.samples8[i] = static_cast<std::uint8_t>(alpha ? a : v);
      }
    }
  }
  return img;
}

// Photo-like content: smooth shapes plus grain, so that the codecs do realistic work.
inline Image photo(std::uint32_t w, std::uint32_t h, PixelLayout layout = PixelLayout::Rgb) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  img.samples8.resize(std::size_t{w} * h * img.channels());
  std::mt19937 rng(42);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const unsigned grain = rng() & 0x0F;
      const unsigned base[4] = {(x * 255 / w), (y * 255 / h), ((x + y) / 16 % 2) * 120 + 60, 255 - (x / 8 % 64)};
      for (unsigned c = 0; c < img.channels(); ++c, ++i) {
        const bool alpha = c == 3;
        img.samples8[i] = static_cast<std::uint8_t>(alpha ? base[3] : std::min(255u, base[c] + grain));
      }
    }
  }
  return img;
}

// The benchmarks' large camera picture, encoded once per process.
inline const ByteVec& jpeg_3000x2000() {
  static const ByteVec bytes = *encode_jpeg(photo(3000, 2000, PixelLayout::Rgb), JpegSettings{90, true, false});
  return bytes;
}

inline Image solid(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = static_cast<PixelLayout>(px.size());
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) img.samples8.insert(img.samples8.end(), px.begin(), px.end());
  return img;
}

inline ByteVec png_of(const Image& img) {
  auto bytes = encode_png(img);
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
  std::vector<png_color> palette;
  std::vector<png_byte> trns_alpha;         // palette transparency
  std::optional<png_color_16> trns_key;     // grey or RGB colour key
  std::vector<std::vector<png_byte>> rows;  // packed as PNG stores them (16 bits big-endian)
  int filters = 0;                          // PNG_FILTER_* to use; 0: libpng's choice
};

inline ByteVec png_raw(const RawPng& raw) {
  ByteVec out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png_raw failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<ByteVec*>(png_get_io_ptr(p));
        o->insert(o->end(), reinterpret_cast<std::byte*>(data), reinterpret_cast<std::byte*>(data) + n);
      },
      [](png_structp) {});
  if (raw.compression_level >= 0) png_set_compression_level(png, raw.compression_level);
  if (raw.filters != 0) png_set_filter(png, 0, raw.filters);
  png_set_IHDR(png, info, raw.width, raw.height, raw.bit_depth, raw.color_type,
               raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!raw.palette.empty()) png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
  if (!raw.trns_alpha.empty()) {
    png_set_tRNS(png, info, raw.trns_alpha.data(), static_cast<int>(raw.trns_alpha.size()), nullptr);
  }
  if (raw.trns_key) {
    png_color_16 key = *raw.trns_key;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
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
  const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  raw.color_type = types[img.channels()];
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
  int transparent = -1;
  std::vector<GifPixelType> indices;             // width * height, in display order
  std::vector<GifColorType> local_colours = {};  // the frame's own palette, when not empty
};

inline ByteVec gif_of(int screen_w, int screen_h, const std::vector<GifColorType>& colours,
                      const std::vector<GifFrame>& frames) {
  ByteVec out;
  int err = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        auto* o = static_cast<ByteVec*>(g->UserData);
        o->insert(o->end(), reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + n);
        return n;
      },
      &err);
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  std::vector<GifColorType> padded = colours;
  padded.resize(static_cast<std::size_t>(size));
  ColorMapObject* map = GifMakeMapObject(size, padded.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screen_w, screen_h, 8, 0, map);
  for (const auto& f : frames) {
    if (f.transparent >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = f.transparent;
      GifByteType ext[4];
      const auto len = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    }
    ColorMapObject* local = nullptr;
    if (!f.local_colours.empty()) {
      int n = 2;
      while (n < static_cast<int>(f.local_colours.size())) n *= 2;
      std::vector<GifColorType> c = f.local_colours;
      c.resize(static_cast<std::size_t>(n));
      local = GifMakeMapObject(n, c.data());
    }
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local);
    GifFreeMapObject(local);
    std::vector<int> order;
    if (f.interlaced) {
      for (int start : {0, 4, 2, 1}) {
        const int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
        for (int r = start; r < f.height; r += step) order.push_back(r);
      }
    } else {
      for (int r = 0; r < f.height; ++r) order.push_back(r);
    }
    for (int r : order) {
      std::vector<GifPixelType> line(f.indices.begin() + r * f.width, f.indices.begin() + (r + 1) * f.width);
      EGifPutLine(gif, line.data(), f.width);
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// A BMP written byte by byte. `pixel_data` is stored as given (rows padded by the caller).
struct RawBmp {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::vector<std::uint32_t> masks;    // after a 40-byte header, or inside a larger one
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  ByteVec pixel_data;
};

inline ByteVec bmp_raw(const RawBmp& s) {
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
    put32(v, static_cast<std::uint32_t>(s.pixel_data.size()));
    put32(v, 2835);
    put32(v, 2835);
    put32(v, s.colours_used);
    put32(v, 0);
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
    if (s.header_size != 12) v.push_back(std::byte{0});
  }
  set32(v, 10, static_cast<std::uint32_t>(v.size()));
  v.insert(v.end(), s.pixel_data.begin(), s.pixel_data.end());
  set32(v, 2, static_cast<std::uint32_t>(v.size()));
  return v;
}

// A little-endian, uncompressed, single-strip TIFF of 8-bit samples.
inline ByteVec tiff_raw(std::uint32_t w, std::uint32_t h, std::uint16_t samples, std::uint16_t photometric,
                        const std::vector<std::uint8_t>& data, std::uint16_t extra_sample_kind = 0) {
  ByteVec v{std::byte('I'), std::byte('I'), std::byte{42}, std::byte{0}};
  put32(v, 8);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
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
  if (samples > 1) entries[2] = {258, 3, samples, 0};  // patched to an array offset
  if (extra_sample_kind) entries.push_back({338, 3, 1, extra_sample_kind});
  put16(v, static_cast<std::uint16_t>(entries.size()));
  const std::size_t entries_at = v.size();
  for (const auto& e : entries) {
    put16(v, e.tag);
    put16(v, e.type);
    put32(v, e.count);
    put32(v, e.value);
  }
  put32(v, 0);
  if (samples > 1) {
    set32(v, entries_at + 2 * 12 + 8, static_cast<std::uint32_t>(v.size()));
    for (int i = 0; i < samples; ++i) put16(v, 8);
  }
  set32(v, entries_at + 5 * 12 + 8, static_cast<std::uint32_t>(v.size()));
  for (auto b : data) v.push_back(std::byte(b));
  return v;
}

inline ByteVec bytes_of(std::initializer_list<int> v) {
  ByteVec out;
  for (int b : v) out.push_back(std::byte(b));
  return out;
}

inline const std::vector<GifColorType> kGifColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// A JPEG straight through libjpeg at quality 100, for colour spaces and progressive
// files that our encoder never writes.
inline ByteVec jpeg_raw(std::uint32_t w, std::uint32_t h, J_COLOR_SPACE space, int components,
                        const std::vector<std::uint8_t>& samples, bool progressive = false) {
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
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * w * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  ByteVec out(reinterpret_cast<std::byte*>(buf), reinterpret_cast<std::byte*>(buf) + size);
  std::free(buf);
  return out;
}

// A PNG chunk with its CRC, for pictures written by hand.
inline void put_png_chunk(ByteVec& out, const char* type, const ByteVec& data) {
  auto be32 = [&](std::uint32_t x) {
    for (int i = 3; i >= 0; --i) out.push_back(std::byte((x >> (8 * i)) & 0xFF));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  const std::size_t body = out.size();
  for (int i = 0; i < 4; ++i) out.push_back(std::byte(type[i]));
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = body; i < out.size(); ++i) {
    crc ^= std::to_integer<std::uint32_t>(out[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  be32(~crc);
}

// A PNG header for a picture of any size followed by `idat` as its only image data; with
// `transparent`, a tRNS chunk (palette alpha, or a colour key).
inline ByteVec png_declaring(std::uint32_t w, std::uint32_t h, int color_type, int depth, const ByteVec& idat,
                             bool interlaced = false, bool transparent = false) {
  ByteVec out = {std::byte{0x89}, std::byte{'P'},  std::byte{'N'},  std::byte{'G'},
                 std::byte{0x0D}, std::byte{0x0A}, std::byte{0x1A}, std::byte{0x0A}};
  ByteVec ihdr;
  for (std::uint32_t v : {w, h}) {
    for (int i = 3; i >= 0; --i) ihdr.push_back(std::byte((v >> (8 * i)) & 0xFF));
  }
  for (int b : {depth, color_type, 0, 0, interlaced ? 1 : 0}) ihdr.push_back(std::byte(b));
  put_png_chunk(out, "IHDR", ihdr);
  if (color_type == PNG_COLOR_TYPE_PALETTE) put_png_chunk(out, "PLTE", ByteVec(6, std::byte{0x80}));
  if (transparent) put_png_chunk(out, "tRNS", ByteVec(color_type == PNG_COLOR_TYPE_RGB ? 6 : 2, std::byte{0}));
  put_png_chunk(out, "IDAT", idat);
  put_png_chunk(out, "IEND", {});
  return out;
}

// Pictures that declare the largest canvas the preview limits admit and hold next to no
// data: what a hostile section packs by the thousand.
struct PictureBomb {
  const char* name;
  ByteVec bytes;
};

// RLE8, 20000 x 4473, whose pixel data is only the end-of-picture code.
inline ByteVec rle_bomb_bmp() {
  RawBmp s;
  s.width = 20'000;
  s.height = 4'473;
  s.bpp = 8;
  s.compression = 1;
  s.colours_used = 2;
  s.palette = {0x336699, 0xFFFFFF};
  s.pixel_data = {std::byte{0}, std::byte{1}};
  return bmp_raw(s);
}

// A baseline JPEG header for a w x h picture whose scan ends at once.
inline ByteVec jpeg_with_empty_scan(std::uint16_t w, std::uint16_t h) {
  ByteVec jpeg = jpeg_of(pattern(16, 16));
  for (std::size_t i = 0; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] != std::byte{0xFF}) continue;
    if (jpeg[i + 1] == std::byte{0xC0}) {  // SOF0: height, width at +5
      jpeg[i + 5] = std::byte(h >> 8);
      jpeg[i + 6] = std::byte(h & 0xFF);
      jpeg[i + 7] = std::byte(w >> 8);
      jpeg[i + 8] = std::byte(w & 0xFF);
    } else if (jpeg[i + 1] == std::byte{0xDA}) {  // SOS: keep its header, drop the scan
      const std::size_t len =
          std::to_integer<std::size_t>(jpeg[i + 2]) << 8 | std::to_integer<std::size_t>(jpeg[i + 3]);
      ByteVec out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + len));
      out.push_back(std::byte{0xFF});
      out.push_back(std::byte{0xD9});
      return out;
    }
  }
  return jpeg;
}

// A progressive grey JPEG whose scans cost work for every block of the picture and take
// a few bytes each: a first AC scan, then `scans - 1` AC refinements, every one of them a
// string of the longest end-of-band runs (no DC scan, which would take a bit a block). With
// `valid_progression` the refinements walk the successive-approximation bits down from 13
// and then move on to the next coefficient, as a real encoder may; without, they all
// refine the same bit again. A comment pads the file to `pad_to` bytes when asked.
inline ByteVec jpeg_scan_bomb(std::uint16_t w, std::uint16_t h, int scans, bool valid_progression = false,
                              std::size_t pad_to = 0) {
  ByteVec out;
  auto put = [&](std::initializer_list<int> v) {
    for (int b : v) out.push_back(std::byte(b));
  };
  auto segment = [&](int marker, const ByteVec& body) {
    put({0xFF, marker, static_cast<int>((body.size() + 2) >> 8), static_cast<int>((body.size() + 2) & 0xFF)});
    out.insert(out.end(), body.begin(), body.end());
  };
  put({0xFF, 0xD8});
  ByteVec dqt(65, std::byte{1});
  dqt[0] = std::byte{0};
  segment(0xDB, dqt);
  segment(0xC2, bytes_of({8, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 1, 1, 0x11, 0}));
  // AC table: the 32767-block run (EOB14) as "0", the other end-of-band runs in 5 bits.
  ByteVec dht(17, std::byte{0});  // class AC, table 0, then the code counts by length
  dht[0] = std::byte{0x10};
  dht[1] = std::byte{1};
  dht[5] = std::byte{14};
  dht.push_back(std::byte{0xE0});
  for (int r = 0; r < 14; ++r) dht.push_back(std::byte(r << 4));
  segment(0xC4, dht);
  const std::uint64_t blocks = std::uint64_t{(w + 7u) / 8} * ((h + 7u) / 8);
  const std::uint64_t runs = (blocks + 32766) / 32767;
  ByteVec data;
  {
    std::uint32_t acc = 0;
    int bits = 0;
    auto bit = [&](int b) {
      acc = acc << 1 | static_cast<std::uint32_t>(b);
      if (++bits == 8) {
        data.push_back(std::byte(acc));
        if (acc == 0xFF) data.push_back(std::byte{0});
        acc = 0;
        bits = 0;
      }
    };
    for (std::uint64_t i = 0; i < runs; ++i) {
      bit(0);
      for (int k = 0; k < 14; ++k) bit(1);
    }
    while (bits != 0) bit(1);
  }
  int coefficient = 1, al = 13;
  for (int s = 0; s < scans; ++s) {
    int ss = 1, se = 63, ah = 0, scan_al = 0;
    if (valid_progression) {
      if (al < 0) {
        ++coefficient;
        al = 13;
      }
      ss = se = coefficient;
      ah = al == 13 ? 0 : al + 1;
      scan_al = al--;
    } else if (s > 0) {
      ah = 1;
    }
    segment(0xDA, bytes_of({1, 1, 0x00, ss, se, ah << 4 | scan_al}));
    out.insert(out.end(), data.begin(), data.end());
  }
  if (pad_to > out.size() + 6) {
    const std::size_t pad = std::min<std::size_t>(pad_to - out.size() - 6, 65533);
    segment(0xFE, ByteVec(pad, std::byte{' '}));
  }
  put({0xFF, 0xD9});
  return out;
}

inline std::vector<PictureBomb> picture_bombs() {
  std::vector<PictureBomb> bombs;
  bombs.push_back({"bmp-rle-ends-at-once", rle_bomb_bmp()});
  // Uncompressed, 24 bits, with two bytes of its 268 MB of pixels.
  RawBmp plain;
  plain.width = 20'000;
  plain.height = 4'473;
  plain.pixel_data = {std::byte{1}, std::byte{2}};
  bombs.push_back({"bmp-plain-cut", bmp_raw(plain)});
  // A 1 x 1 frame on a 20000 x 3355 screen: a valid picture, almost all of it transparent.
  bombs.push_back(
      {"gif-huge-screen-tiny-frame", gif_of(20'000, 3'355, kGifColours, {GifFrame{0, 0, 1, 1, false, -1, {2}}})});
  // A frame as large as a 20000 x 3355 screen whose data stops after a few pixels.
  ByteVec cut = gif_of(4, 4, kGifColours, {GifFrame{0, 0, 4, 4, false, -1, std::vector<GifPixelType>(16, 1)}});
  const std::size_t frame_at = 13 + 3 * (std::size_t{2} << (std::to_integer<unsigned>(cut[10]) & 7));
  for (std::size_t at : {std::size_t{6}, frame_at + 5}) {
    cut[at] = std::byte(20'000 & 0xFF);
    cut[at + 1] = std::byte(20'000 >> 8);
    cut[at + 2] = std::byte(3'355 & 0xFF);
    cut[at + 3] = std::byte(3'355 >> 8);
  }
  bombs.push_back({"gif-frame-data-cut", cut});
  // libjpeg makes the whole picture up from nothing here: only the run's budget bounds it.
  const ByteVec empty_scan = jpeg_with_empty_scan(20'000, 4'473);
  bombs.push_back({"jpeg-empty-scan", empty_scan});
  ByteVec jpeg_cut(empty_scan.begin(), empty_scan.end() - 2);
  bombs.push_back({"jpeg-cut-after-header", jpeg_cut});
  // 20000 x 13000 grey, its image data an empty deflate stream.
  bombs.push_back(
      {"png-grey-empty-data", png_declaring(20'000, 13'000, PNG_COLOR_TYPE_GRAY, 8,
                                            {std::byte{0x78}, std::byte{0x9C}, std::byte{0x03}, std::byte{0x00},
                                             std::byte{0}, std::byte{0}, std::byte{0}, std::byte{1}})});
  bombs.push_back({"png-interlaced-empty-data", png_declaring(20'000, 3'355, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                                                              {std::byte{0x78}, std::byte{0x9C}}, true)});
  return bombs;
}

inline std::vector<std::uint8_t> rgb_at(const Image& img, std::uint32_t x, std::uint32_t y) {
  const auto c = img.channels();
  const auto* p = img.samples8.data() + (static_cast<std::size_t>(y) * img.width + x) * c;
  return {p, p + c};
}

// ---- reading back what the JPEG encoder wrote ----

// ITU-T T.81 Annex K.1 and K.2, in natural (row-major) order.
inline constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Annex K.3 code-length counts (BITS) of the DC and AC luminance tables.
inline constexpr int kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr int kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};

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

inline bool read_facts(const ByteVec& bytes, JpegFacts& f) {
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
inline int scaled(int base, int percent) { return std::clamp((base * percent + 50) / 100, 1, 255); }

}  // namespace pagefold::testing_images
