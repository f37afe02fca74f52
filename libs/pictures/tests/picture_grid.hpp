// The grid of decode paths that a run's picture budget is calibrated over, one picture a
// cell: for each kind, pictures that differ in one dimension of the work (JPEG components,
// sampling, colour transform, progression, entropy coder, restart markers; PNG depth,
// colour type, transparency, interlace, row filter; GIF palette, interlace, frame
// placement; BMP bit count, run-length codes, masks, row order) and in shape (very narrow,
// very wide, tiny). Every picture is flat: the fewest bytes for its pixels, which is what a
// section packing work into its bytes would choose.
//
// Each cell also counts, from how it was built and not from what a decoder charges, the
// work any decode of it has to do: pixels and their bytes, rows (each interlace pass's
// again), blocks made into pixels, blocks of every scan, smoothing. The unit tests build
// the grid small and check the charge against that count; the calibration benchmark
// builds it large and times it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_test_fixtures.hpp"

namespace pagefold::testing_images {

// A JPEG of one flat colour, or of noise (every block full of coefficients, as the busiest
// photograph's), written through libjpeg with every setting a file can carry.
struct JpegRecipe {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  int components = 3;                              // 1 grey, 3 colour, 4 CMYK
  J_COLOR_SPACE stored = JCS_YCbCr;                // as kept in the file: grey, YCbCr, RGB, CMYK or YCCK
  std::vector<std::pair<int, int>> sampling = {};  // per component (h, v); empty: libjpeg's defaults
  bool progressive = false;                        // libjpeg's own progression
  std::vector<jpeg_scan_info> script = {};         // any other series of scans
  bool arithmetic = false;
  unsigned restart_mcus = 0;
  bool empty_scans = false;  // every scan's data cut to nothing (libjpeg fills in zeros)
  bool end_marker = true;    // false: the file stops after its last scan's data
  std::uint8_t colour[4] = {90, 140, 200, 30};
  bool noise = false;  // pixels of noise instead of the flat colour
  int quality = 75;
  // Written as coefficients: every one of every block 1, the most a byte of data can code
  // (one sample per component in an MCU, that is grey or 4:4:4, only).
  bool ones = false;
};

// The recipe's pixels: its flat colour, or noise.
inline void write_pixels(jpeg_compress_struct& cinfo, const JpegRecipe& recipe) {
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(std::size_t{recipe.width} * static_cast<unsigned>(recipe.components));
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = recipe.colour[i % static_cast<unsigned>(recipe.components)];
  std::minstd_rand noise(7);
  while (cinfo.next_scanline < recipe.height) {
    if (recipe.noise) {
      for (auto& v : row) v = static_cast<JSAMPLE>(noise() >> 8);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
}

// A JPEG of the recipe's settings whose every coefficient is 1.
inline void write_ones(jpeg_compress_struct& cinfo, const JpegRecipe& recipe) {
  const auto blocks = [](std::uint32_t n) { return static_cast<JDIMENSION>((n + 7) / 8); };
  std::vector<jvirt_barray_ptr> arrays(static_cast<std::size_t>(cinfo.num_components));
  for (auto& a : arrays) {
    a = cinfo.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE, blocks(recipe.width),
                                       blocks(recipe.height), 1);
  }
  cinfo.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&cinfo));
  for (auto& a : arrays) {
    for (JDIMENSION y = 0; y < blocks(recipe.height); ++y) {
      JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), a, y, 1, TRUE);
      for (JDIMENSION x = 0; x < blocks(recipe.width); ++x) {
        for (auto& c : row[0][x]) c = 1;
      }
    }
  }
  jpeg_write_coefficients(&cinfo, arrays.data());
  // libjpeg reads the arrays through the list until the end.
  jpeg_finish_compress(&cinfo);
}

// Every segment of a JPEG kept, the entropy-coded data after each scan header dropped.
inline ByteVec without_scan_data(const ByteVec& out) {
  ByteVec cut;
  std::size_t i = 0;
  bool in_scan = false;
  while (i < out.size()) {
    if (in_scan) {
      if (out[i] == std::byte{0xFF} && i + 1 < out.size() && out[i + 1] != std::byte{0} &&
          (std::to_integer<unsigned>(out[i + 1]) < 0xD0 || std::to_integer<unsigned>(out[i + 1]) > 0xD7)) {
        in_scan = false;
      } else {
        ++i;
        continue;
      }
    }
    const unsigned marker = std::to_integer<unsigned>(out[i + 1]);
    if (marker == 0xD8 || marker == 0xD9) {
      cut.insert(cut.end(), out.begin() + static_cast<std::ptrdiff_t>(i),
                 out.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      i += 2;
      continue;
    }
    const std::size_t length = std::to_integer<std::size_t>(out[i + 2]) << 8 | std::to_integer<std::size_t>(out[i + 3]);
    cut.insert(cut.end(), out.begin() + static_cast<std::ptrdiff_t>(i),
               out.begin() + static_cast<std::ptrdiff_t>(i + 2 + length));
    i += 2 + length;
    in_scan = marker == 0xDA;
  }
  return cut;
}

inline ByteVec jpeg_from_recipe(const JpegRecipe& recipe) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = recipe.width;
  cinfo.image_height = recipe.height;
  cinfo.input_components = recipe.components;
  cinfo.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, recipe.stored);
  jpeg_set_quality(&cinfo, recipe.quality, TRUE);
  for (std::size_t c = 0; c < recipe.sampling.size() && c < static_cast<std::size_t>(cinfo.num_components); ++c) {
    cinfo.comp_info[c].h_samp_factor = recipe.sampling[c].first;
    cinfo.comp_info[c].v_samp_factor = recipe.sampling[c].second;
  }
  if (recipe.progressive) jpeg_simple_progression(&cinfo);
  if (!recipe.script.empty()) {
    cinfo.scan_info = recipe.script.data();
    cinfo.num_scans = static_cast<int>(recipe.script.size());
  }
  cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
  cinfo.optimize_coding = recipe.arithmetic || recipe.ones ? FALSE : TRUE;
  cinfo.restart_interval = recipe.restart_mcus;
  if (recipe.ones) {
    write_ones(cinfo, recipe);
  } else {
    write_pixels(cinfo, recipe);
  }
  jpeg_destroy_compress(&cinfo);
  ByteVec out(reinterpret_cast<std::byte*>(buf), reinterpret_cast<std::byte*>(buf) + size);
  std::free(buf);
  if (recipe.empty_scans) out = without_scan_data(out);
  if (!recipe.end_marker) out.resize(out.size() - 2);
  return out;
}

inline jpeg_scan_info scan_of(const std::vector<int>& components, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = static_cast<int>(components.size());
  int i = 0;
  for (int c : components) s.component_index[i++] = c;
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

// The work of one picture as its build describes it.
struct GridWork {
  std::uint64_t pixels = 0;         // pixels decoded
  std::uint64_t bytes = 0;          // bytes of those pixels as the decoder writes them
  std::uint64_t row_calls = 0;      // rows decoded, each pass's over again for an interlaced PNG
  std::uint64_t scan_blocks = 0;    // JPEG read in several scans: blocks of every scan, summed
  std::uint64_t output_blocks = 0;  // JPEG: blocks turned into pixels (every component once)
  bool smoothed = false;            // JPEG: coefficients left incomplete, so every block is smoothed
  std::uint64_t kept_blocks = 0;    // JPEG read in several scans: blocks whose coefficients are kept
  std::uint64_t restarts = 0;       // JPEG: restart intervals begun after a scan's first
  // JPEG: coefficient positions the entropy decoder visits, block by block and scan by scan:
  // each scan's band, and in an arithmetic refinement also every position from the band's
  // end down, where it looks for the previous scans' last coefficient.
  std::uint64_t coefficients = 0;
  bool output = true;       // JPEG: false when the file ends before the pixels are made
  bool arithmetic = false;  // JPEG: arithmetic coding
};

struct GridPicture {
  std::string name;
  ImageFormat format;
  std::function<ByteVec()> make;  // the picture's bytes, built when asked for
  GridWork work;
};

// Blocks of a component in a picture with the given largest sampling factors.
inline std::uint64_t component_blocks(const JpegRecipe& s, int h, int v, int hmax, int vmax) {
  const std::uint64_t w = (std::uint64_t{s.width} * static_cast<unsigned>(h) + static_cast<unsigned>(hmax) - 1) /
                          static_cast<unsigned>(hmax);
  const std::uint64_t ht = (std::uint64_t{s.height} * static_cast<unsigned>(v) + static_cast<unsigned>(vmax) - 1) /
                           static_cast<unsigned>(vmax);
  return ((w + 7) / 8) * ((ht + 7) / 8);
}

inline GridWork jpeg_work(const JpegRecipe& s) {
  std::vector<std::pair<int, int>> f = s.sampling;
  if (f.empty()) {
    f.assign(static_cast<std::size_t>(s.components), {1, 1});
    if (s.stored == JCS_YCbCr || s.stored == JCS_YCCK) f[0] = {2, 2};
    if (s.stored == JCS_YCCK) f[3] = {2, 2};
  }
  int hmax = 1, vmax = 1;
  for (auto [h, v] : f) {
    hmax = std::max(hmax, h);
    vmax = std::max(vmax, v);
  }
  std::vector<std::uint64_t> blocks;
  for (auto [h, v] : f) blocks.push_back(component_blocks(s, h, v, hmax, vmax));
  GridWork w;
  w.pixels = std::uint64_t{s.width} * s.height;
  w.bytes = w.pixels * static_cast<unsigned>(s.components);
  w.row_calls = s.height;
  w.arithmetic = s.arithmetic;
  for (auto b : blocks) w.output_blocks += b;
  // The scans as libjpeg reads them: the recipe's script, or one scan of every component.
  std::vector<jpeg_scan_info> scans = s.script;
  if (scans.empty() && !s.progressive) {
    std::vector<int> all;
    for (int c = 0; c < s.components; ++c) all.push_back(c);
    scans.push_back(scan_of(all, 0, 63, 0, 0));
  }
  const auto ceil_div = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  const std::uint64_t mcus =
      ceil_div(s.width, 8u * static_cast<unsigned>(hmax)) * ceil_div(s.height, 8u * static_cast<unsigned>(vmax));
  for (const auto& scan : scans) {
    std::uint64_t scan_blocks = 0;
    for (int i = 0; i < scan.comps_in_scan; ++i)
      scan_blocks += blocks[static_cast<std::size_t>(scan.component_index[i])];
    const std::uint64_t scan_mcus = scan.comps_in_scan == 1 ? scan_blocks : mcus;
    if (s.restart_mcus > 0) w.restarts += (scan_mcus - 1) / s.restart_mcus;
    std::uint64_t visited = static_cast<std::uint64_t>(scan.Se - scan.Ss + 1);
    if (s.arithmetic && scan.Ss > 0 && scan.Ah > 0) visited += static_cast<std::uint64_t>(scan.Se);
    w.coefficients += scan_blocks * visited;
  }
  if (!s.script.empty()) {
    for (const auto& scan : s.script) {
      for (int i = 0; i < scan.comps_in_scan; ++i)
        w.scan_blocks += blocks[static_cast<std::size_t>(scan.component_index[i])];
    }
  }
  if (!s.script.empty() || s.progressive) w.kept_blocks = w.output_blocks;
  if (!s.script.empty()) {
    // Smoothing follows when the first coefficients are not all known to the last bit.
    bool complete[4][10] = {};
    for (const auto& scan : s.script) {
      for (int i = 0; i < scan.comps_in_scan; ++i) {
        for (int k = scan.Ss; k <= std::min(scan.Se, 9); ++k) {
          if (scan.Al == 0) complete[scan.component_index[i]][k] = true;
        }
      }
    }
    const bool progressive = s.script.front().Ss != 0 || s.script.front().Se != 63;
    for (int c = 0; c < s.components && progressive; ++c) {
      for (int k = 1; k < 10; ++k) w.smoothed = w.smoothed || !complete[c][k];
    }
  } else if (s.progressive) {
    // libjpeg's own script: 10 scans for YCbCr, 6 for grey; each component about six times.
    const int per_component = s.components == 3 && s.stored == JCS_YCbCr ? 0 : 6;
    if (per_component == 0) {
      // DC first (all), Y 1-5, Cr 1-63, Cb 1-63, Y 6-63, Y 1-63 refine, DC refine (all), Cb, Cr, Y refine.
      w.scan_blocks = 2 * w.output_blocks + blocks[0] * 4 + blocks[1] * 2 + blocks[2] * 2;
    } else {
      w.scan_blocks = w.output_blocks * static_cast<std::uint64_t>(per_component);
    }
    w.kept_blocks = w.output_blocks;
  }
  // Without its end a file read in several scans fails before making any pixel, and one
  // read as its pixels are made fails wherever the data runs out.
  w.output = s.end_marker;
  if (!w.output) w.pixels = w.bytes = w.row_calls = w.output_blocks = 0;
  if (!w.output && s.script.empty() && !s.progressive) w.coefficients = w.restarts = 0;  // read with the output
  return w;
}

// What a progressive or multi-scan JPEG's scans do, one kind at a time.
enum class ScanKind { Sequential, DcFirst, DcRefinement, AcFirst, AcRefinement, AcRefinementOfTheLast };

// A script of scans of one kind over `components` components, each scan holding one
// component when `one_each` (so that a block is a whole MCU) and else every component it
// may. Every kind but the sequential starts with the DC scans that it needs; successive
// approximation starts at bit 10, the most libjpeg's encoder writes.
inline std::vector<jpeg_scan_info> script_of(ScanKind kind, int components, bool one_each) {
  std::vector<jpeg_scan_info> script;
  std::vector<int> all;
  for (int c = 0; c < components; ++c) all.push_back(c);
  const auto dc = [&](int ah, int al) {
    if (!one_each) {
      script.push_back(scan_of(all, 0, 0, ah, al));
      return;
    }
    for (int c : all) script.push_back(scan_of({c}, 0, 0, ah, al));
  };
  constexpr int kTopBit = 10;
  switch (kind) {
    case ScanKind::Sequential:
      if (one_each) {
        for (int c : all) script.push_back(scan_of({c}, 0, 63, 0, 0));
      }
      break;
    case ScanKind::DcFirst: dc(0, 0); break;
    case ScanKind::DcRefinement:
      dc(0, kTopBit);
      for (int a = kTopBit - 1; a >= 0; --a) dc(a + 1, a);
      break;
    case ScanKind::AcFirst: {
      // The band split in as many scans as the cap on scans leaves room for.
      dc(0, 0);
      const int bands = std::clamp((60 - static_cast<int>(script.size())) / components, 1, 63);
      for (int c : all) {
        for (int b = 0; b < bands; ++b) script.push_back(scan_of({c}, 1 + 63 * b / bands, 63 * (b + 1) / bands, 0, 0));
      }
      break;
    }
    case ScanKind::AcRefinement:
    case ScanKind::AcRefinementOfTheLast: {
      dc(0, 0);
      for (int c : all) script.push_back(scan_of({c}, 1, 63, 0, kTopBit));
      const int first = kind == ScanKind::AcRefinement ? 1 : 63;
      for (int a = kTopBit - 1; a >= 0; --a) {
        for (int c : all) script.push_back(scan_of({c}, first, 63, a + 1, a));
      }
      break;
    }
  }
  return script;
}

struct PngRecipe {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  int color_type = PNG_COLOR_TYPE_GRAY;
  int bit_depth = 8;
  bool interlaced = false;
  bool trns = false;  // palette alpha, or a colour key for grey and RGB
  int filter = PNG_FILTER_NONE;
  std::uint8_t value = 0x5A;  // every byte of every row
  bool cut = false;           // the file cut in half, inside its image data
};

inline ByteVec png_from_recipe(const PngRecipe& s) {
  RawPng raw;
  raw.width = s.width;
  raw.height = s.height;
  raw.color_type = s.color_type;
  raw.bit_depth = s.bit_depth;
  raw.interlaced = s.interlaced;
  raw.compression_level = 9;
  raw.filters = s.filter;
  const int channels = s.color_type == PNG_COLOR_TYPE_GRAY         ? 1
                       : s.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : s.color_type == PNG_COLOR_TYPE_RGB        ? 3
                       : s.color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                   : 1;
  std::uint8_t value = s.value;
  if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < (1 << s.bit_depth); ++i) {
      raw.palette.push_back(png_color{static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i), 99});
    }
    if (s.trns) raw.trns_alpha.assign(static_cast<std::size_t>(1 << s.bit_depth), 128);
    value = 0;
  } else if (s.trns) {
    png_color_16 key{};
    key.gray = key.red = key.green = key.blue = 1;
    raw.trns_key = key;
  }
  const std::size_t stride = (std::size_t{s.width} * static_cast<unsigned>(channels * s.bit_depth) + 7) / 8;
  raw.rows.assign(s.height, std::vector<png_byte>(stride, value));
  ByteVec out = png_raw(raw);
  if (s.cut) out.resize(out.size() / 2);
  return out;
}

inline double png_bytes_per_pixel(const PngRecipe& s) {
  const double sample = s.bit_depth == 16 ? 2 : 1;
  switch (s.color_type) {
    case PNG_COLOR_TYPE_GRAY: return sample * (s.trns ? 2 : 1);
    case PNG_COLOR_TYPE_GRAY_ALPHA: return sample * 2;
    case PNG_COLOR_TYPE_RGB: return sample * (s.trns ? 4 : 3);
    case PNG_COLOR_TYPE_PALETTE: return s.trns ? 4 : 3;
    default: return sample * 4;
  }
}

inline GridWork png_work(const PngRecipe& s) {
  GridWork w;
  if (s.cut) return w;  // refused, or failing part way, once the data runs out
  w.pixels = std::uint64_t{s.width} * s.height;
  w.bytes = static_cast<std::uint64_t>(static_cast<double>(w.pixels) * png_bytes_per_pixel(s));
  w.row_calls = std::uint64_t{s.height} * (s.interlaced ? 7 : 1);
  return w;
}

struct GifRecipe {
  int screen_width = 16;
  int screen_height = 16;
  GifFrame frame{0, 0, 16, 16, false, -1, {}};
  int colours = 4;
  bool local_palette = false;
  int frames = 1;
};

inline ByteVec gif_from_recipe(GifRecipe s) {
  std::vector<GifColorType> palette;
  for (int i = 0; i < s.colours; ++i) {
    palette.push_back(GifColorType{static_cast<GifByteType>(i * 37), static_cast<GifByteType>(255 - i), 7});
  }
  s.frame.indices.assign(static_cast<std::size_t>(s.frame.width) * static_cast<std::size_t>(s.frame.height),
                         static_cast<GifPixelType>(1));
  if (s.local_palette) s.frame.local_colours = palette;
  return gif_of(s.screen_width, s.screen_height, palette,
                std::vector<GifFrame>(static_cast<std::size_t>(s.frames), s.frame));
}

// An interlaced frame is decoded whole; any other stops at the screen's last row.
inline GridWork gif_work(const GifRecipe& s) {
  GridWork w;
  const int rows = s.frame.interlaced ? s.frame.height : std::min(s.frame.height, s.screen_height - s.frame.top);
  w.row_calls = static_cast<std::uint64_t>(rows);
  w.pixels = static_cast<std::uint64_t>(s.frame.width) * w.row_calls;
  w.bytes = 4 * w.pixels;
  return w;
}

struct BmpRecipe {
  std::int32_t width = 16;
  std::int32_t height = 16;  // negative: top-down
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 40;
  std::vector<std::uint32_t> masks = {};
  unsigned run = 255;  // run-length pictures: pixels a run
};

inline ByteVec bmp_from_recipe(const BmpRecipe& s) {
  RawBmp b;
  b.header_size = s.header_size;
  b.width = s.width;
  b.height = s.height;
  b.bpp = s.bpp;
  b.compression = s.compression;
  b.masks = s.masks;
  const std::uint32_t rows = static_cast<std::uint32_t>(s.height < 0 ? -s.height : s.height);
  if (s.bpp <= 8) {
    for (std::uint32_t i = 0; i < (1u << s.bpp); ++i) b.palette.push_back(0x102030u * (i % 7) + i);
  }
  if (s.compression == 1 || s.compression == 2) {
    for (std::uint32_t y = 0; y < rows; ++y) {
      for (std::int32_t x = 0; x < s.width; x += static_cast<std::int32_t>(s.run)) {
        const auto n = std::min<std::int32_t>(static_cast<std::int32_t>(s.run), s.width - x);
        b.pixel_data.push_back(std::byte(n));
        b.pixel_data.push_back(std::byte{0x31});
      }
      b.pixel_data.insert(b.pixel_data.end(), {std::byte{0}, std::byte{0}});
    }
    b.pixel_data.insert(b.pixel_data.end(), {std::byte{0}, std::byte{1}});
  } else {
    const std::size_t stride = (std::size_t(s.width) * s.bpp + 31) / 32 * 4;
    b.pixel_data.assign(stride * rows, std::byte{0x35});
  }
  return bmp_raw(b);
}

inline GridWork bmp_work(const BmpRecipe& s) {
  GridWork w;
  w.row_calls = static_cast<std::uint64_t>(s.height < 0 ? -std::int64_t{s.height} : s.height);
  w.pixels = static_cast<std::uint64_t>(s.width) * w.row_calls;
  w.bytes = w.pixels * 3;
  return w;
}

// Bytes a pixel takes while a JPEG decodes: its output, and in a file read in several scans
// the coefficients of its blocks (two bytes each).
inline double jpeg_bytes_per_pixel(JpegRecipe s) {
  s.end_marker = true;
  const GridWork w = jpeg_work(s);
  const bool buffered = s.progressive || !s.script.empty();
  const double coefficients = 128.0 * static_cast<double>(w.output_blocks) / static_cast<double>(w.pixels);
  return s.components + (buffered ? coefficients : 0);
}

// The grid. `side` is the edge of the square pictures, lowered for pictures whose pixels
// take many bytes so that none needs more than `memory` bytes to decode; `tall` is the
// long side of the narrow and wide ones.
inline std::vector<GridPicture> picture_grid(std::uint32_t side, std::uint32_t tall, double memory = 200'000'000) {
  std::vector<GridPicture> grid;
  auto fit = [&](double bytes_per_pixel) {
    return std::min(side, static_cast<std::uint32_t>(std::sqrt(memory / bytes_per_pixel)));
  };
  auto jpeg = [&](std::string name, JpegRecipe s) {
    if (s.width == 16 && s.height == 16) {
      JpegRecipe square = s;
      square.width = square.height = 1024;
      s.width = s.height = fit(jpeg_bytes_per_pixel(square));
    }
    grid.push_back({"jpeg " + std::move(name), ImageFormat::Jpeg, [s] { return jpeg_from_recipe(s); }, jpeg_work(s)});
  };
  // The reference: a colour picture as cameras write it.
  jpeg("ycc 4:2:0", {});
  jpeg("ycc 4:2:0, no data", {.empty_scans = true});
  jpeg("grey", {.components = 1, .stored = JCS_GRAYSCALE});
  jpeg("grey, no data", {.components = 1, .stored = JCS_GRAYSCALE, .empty_scans = true});
  jpeg("ycc 4:2:2", {.sampling = {{2, 1}, {1, 1}, {1, 1}}});
  jpeg("ycc 4:4:0", {.sampling = {{1, 2}, {1, 1}, {1, 1}}});
  jpeg("ycc 4:4:4", {.sampling = {{1, 1}, {1, 1}, {1, 1}}});
  jpeg("ycc 4:1:1", {.sampling = {{4, 1}, {1, 1}, {1, 1}}});
  jpeg("ycc 3x2 (odd)", {.sampling = {{3, 2}, {1, 1}, {1, 1}}});
  jpeg("ycc 4x2 (odd)", {.sampling = {{4, 2}, {1, 1}, {1, 1}}});
  jpeg("ycc chroma 2x2 over luma 1x1", {.sampling = {{1, 1}, {2, 2}, {2, 2}}});
  jpeg("rgb 4:4:4", {.stored = JCS_RGB});
  jpeg("cmyk 4:4:4", {.components = 4, .stored = JCS_CMYK});
  jpeg("cmyk 2x2 on k", {.components = 4, .stored = JCS_CMYK, .sampling = {{1, 1}, {1, 1}, {1, 1}, {2, 2}}});
  jpeg("ycck 4:2:0", {.components = 4, .stored = JCS_YCCK});
  jpeg("ycck 4:4:4", {.components = 4, .stored = JCS_YCCK, .sampling = {{1, 1}, {1, 1}, {1, 1}, {1, 1}}});
  jpeg("ycc 4:2:0, noise", {.noise = true});
  jpeg("ycc 4:2:0, noise, quality 95", {.noise = true, .quality = 95});
  jpeg("ycc 4:4:4, noise, quality 100", {.sampling = {{1, 1}, {1, 1}, {1, 1}}, .noise = true, .quality = 100});
  jpeg("grey, noise, quality 100", {.components = 1, .stored = JCS_GRAYSCALE, .noise = true, .quality = 100});
  jpeg("progressive ycc 4:2:0, noise", {.progressive = true, .noise = true});
  jpeg("progressive ycc 4:2:0, noise, quality 95", {.progressive = true, .noise = true, .quality = 95});
  jpeg("progressive grey, noise, quality 100",
       {.components = 1, .stored = JCS_GRAYSCALE, .progressive = true, .noise = true, .quality = 100});
  jpeg("ycc 4:2:0, noise, arithmetic", {.arithmetic = true, .noise = true});
  jpeg("grey, every coefficient 1", {.components = 1, .stored = JCS_GRAYSCALE, .ones = true});
  jpeg("ycc 4:4:4, every coefficient 1", {.sampling = {{1, 1}, {1, 1}, {1, 1}}, .ones = true});
  jpeg("progressive grey, every coefficient 1",
       {.components = 1, .stored = JCS_GRAYSCALE, .progressive = true, .ones = true});
  jpeg("progressive ycc 4:4:4, every coefficient 1",
       {.sampling = {{1, 1}, {1, 1}, {1, 1}}, .progressive = true, .ones = true});
  jpeg("grey, every coefficient 1, arithmetic",
       {.components = 1, .stored = JCS_GRAYSCALE, .arithmetic = true, .ones = true});
  jpeg("progressive ycc 4:4:4, every coefficient 1, arithmetic",
       {.sampling = {{1, 1}, {1, 1}, {1, 1}}, .progressive = true, .arithmetic = true, .ones = true});
  jpeg("progressive ycc 4:2:0, noise, quality 95, arithmetic",
       {.progressive = true, .arithmetic = true, .noise = true, .quality = 95});
  jpeg("ycc 4:2:0, restart every mcu", {.restart_mcus = 1});
  jpeg("ycc 4:2:0, arithmetic", {.arithmetic = true});
  jpeg("ycc 4:2:0, a scan per component",
       {.script = {scan_of({0}, 0, 63, 0, 0), scan_of({1}, 0, 63, 0, 0), scan_of({2}, 0, 63, 0, 0)}});
  jpeg("progressive ycc 4:2:0", {.progressive = true});
  jpeg("progressive ycc 4:2:0, no data", {.progressive = true, .empty_scans = true});
  jpeg("progressive grey", {.components = 1, .stored = JCS_GRAYSCALE, .progressive = true});
  jpeg("progressive ycc 4:4:4", {.sampling = {{1, 1}, {1, 1}, {1, 1}}, .progressive = true});
  jpeg("progressive cmyk", {.components = 4, .stored = JCS_CMYK, .progressive = true});
  jpeg("progressive ycc 4:2:0, arithmetic", {.progressive = true, .arithmetic = true});
  // Coefficients left incomplete: libjpeg smooths every block on output.
  jpeg("progressive ycc 4:2:0, dc only (smoothed)", {.script = {scan_of({0, 1, 2}, 0, 0, 0, 0)}});
  jpeg("progressive ycc 4:2:0, dc only, no data (smoothed)",
       {.script = {scan_of({0, 1, 2}, 0, 0, 0, 0)}, .empty_scans = true});
  jpeg("progressive grey, dc only (smoothed)",
       {.components = 1, .stored = JCS_GRAYSCALE, .script = {scan_of({0}, 0, 0, 0, 0)}});
  jpeg("progressive ycc 4:4:4, dc only (smoothed)",
       {.sampling = {{1, 1}, {1, 1}, {1, 1}}, .script = {scan_of({0, 1, 2}, 0, 0, 0, 0)}});
  jpeg("progressive cmyk, dc only (smoothed)",
       {.components = 4, .stored = JCS_CMYK, .script = {scan_of({0, 1, 2, 3}, 0, 0, 0, 0)}});
  jpeg("progressive ycc 4:2:0, ac unrefined (smoothed)",
       {.script = {scan_of({0, 1, 2}, 0, 0, 0, 0), scan_of({0}, 1, 63, 0, 1), scan_of({1}, 1, 63, 0, 1),
                   scan_of({2}, 1, 63, 0, 1)}});
  jpeg("progressive ycc 4:2:0, dc only, arithmetic (smoothed)",
       {.script = {scan_of({0, 1, 2}, 0, 0, 0, 0)}, .arithmetic = true});
  {
    // 64 scans: a DC scan, then each AC coefficient of the grey picture on its own, then
    // refinements, all without data.
    JpegRecipe many{.components = 1, .stored = JCS_GRAYSCALE, .empty_scans = true};
    many.script.push_back(scan_of({0}, 0, 0, 0, 1));
    for (int k = 1; k < 64 && many.script.size() < 63; ++k) many.script.push_back(scan_of({0}, k, k, 0, 1));
    many.script.push_back(scan_of({0}, 0, 0, 1, 0));
    jpeg("progressive grey, 64 scans, no data", many);
  }
  // The whole cross product of what a JPEG's scans may be: coder x kind of scan x restart
  // interval x components and sampling x data present or cut x end marker present or not.
  struct Layout {
    const char* name;
    int components;
    J_COLOR_SPACE stored;
    std::vector<std::pair<int, int>> sampling;
  };
  const Layout layouts[] = {{"grey", 1, JCS_GRAYSCALE, {}},
                            {"ycc 4:2:0", 3, JCS_YCbCr, {}},
                            {"ycc 4:4:4", 3, JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}},
                            {"cmyk", 4, JCS_CMYK, {}}};
  const std::pair<ScanKind, const char*> kinds[] = {
      {ScanKind::Sequential, "sequential"},      {ScanKind::DcFirst, "dc first"},
      {ScanKind::DcRefinement, "dc refinement"}, {ScanKind::AcFirst, "ac first"},
      {ScanKind::AcRefinement, "ac refinement"}, {ScanKind::AcRefinementOfTheLast, "ac refinement of the last"}};
  enum Restart { kNone, kEveryMcu, kEveryBlock };
  for (bool arithmetic : {false, true}) {
    for (const auto& [kind, kind_name] : kinds) {
      for (Restart restart : {kNone, kEveryMcu, kEveryBlock}) {
        for (const Layout& layout : layouts) {
          // A grey picture's MCU is one block already.
          if (restart == kEveryBlock && layout.components == 1) continue;
          // Data present: of a flat colour or of noise; or cut.
          for (int data : {0, 1, 2}) {
            const bool empty = data == 2;
            for (bool end : {true, false}) {
              JpegRecipe r{.components = layout.components, .stored = layout.stored, .sampling = layout.sampling};
              r.script = script_of(kind, layout.components, restart == kEveryBlock);
              r.arithmetic = arithmetic;
              r.restart_mcus = restart == kNone ? 0 : 1;
              r.empty_scans = empty;
              r.end_marker = end;
              r.noise = data == 1;
              std::string name = std::string(arithmetic ? "arithmetic " : "huffman ") + kind_name + ", " + layout.name +
                                 (restart == kNone       ? ""
                                  : restart == kEveryMcu ? ", restart every mcu"
                                                         : ", restart every block") +
                                 (r.noise ? ", noise" : "") + (empty ? ", no data" : "") + (end ? "" : ", no end");
              jpeg(std::move(name), r);
            }
          }
        }
      }
    }
  }
  const std::uint32_t narrow_side = std::max<std::uint32_t>(1, side / 64);
  jpeg("ycc 4:2:0, 1 wide", {.width = 1, .height = tall});
  jpeg("ycc 4:2:0, 1 high", {.width = tall, .height = 1});
  jpeg("grey, 1 wide", {.width = 1, .height = tall, .components = 1, .stored = JCS_GRAYSCALE});
  jpeg("progressive ycc 4:2:0, 1 wide", {.width = 1, .height = tall, .progressive = true});
  jpeg("progressive ycc 4:2:0, 1 high", {.width = tall, .height = 1, .progressive = true});
  jpeg("ycc 4:2:0, narrow", {.width = narrow_side, .height = tall});
  jpeg("ycc 4:2:0, 1 x 1", {.width = 1, .height = 1});
  jpeg("ycc 4:2:0, 241 x 241", {.width = 241, .height = 241});
  jpeg("cmyk, 241 x 241", {.width = 241, .height = 241, .components = 4, .stored = JCS_CMYK});
  {
    // Scans made of the longest end-of-band runs: a few bytes each, whatever the size.
    const std::uint32_t bomb_side = std::min<std::uint32_t>(fit(12), 65'535);
    const auto blocks = std::uint64_t{(bomb_side + 7) / 8} * ((bomb_side + 7) / 8);
    GridWork w{.pixels = std::uint64_t{bomb_side} * bomb_side,
               .bytes = std::uint64_t{bomb_side} * bomb_side,
               .row_calls = bomb_side,
               .scan_blocks = 64 * blocks,
               .output_blocks = blocks,
               .kept_blocks = blocks};
    const auto edge = static_cast<std::uint16_t>(bomb_side);
    grid.push_back({"jpeg progressive grey, 63 refinements of 63 coefficients", ImageFormat::Jpeg,
                    [edge] { return jpeg_scan_bomb(edge, edge, 64); }, w});
    grid.push_back({"jpeg progressive grey, 64 scans of one coefficient", ImageFormat::Jpeg,
                    [edge] { return jpeg_scan_bomb(edge, edge, 64, true); }, w});
  }

  auto png = [&](std::string name, PngRecipe s) {
    if (s.width == 16 && s.height == 16) s.width = s.height = fit(png_bytes_per_pixel(s));
    grid.push_back({"png " + std::move(name), ImageFormat::Png, [s] { return png_from_recipe(s); }, png_work(s)});
  };
  // Every colour type at each of its bit depths (with and without transparency) x row
  // filter x interlace x data whole or cut short.
  struct PngType {
    std::string name;
    int color_type;
    std::vector<int> depths;
    bool trns;
  };
  const PngType types[] = {{"grey", PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, false},
                           {"grey, key,", PNG_COLOR_TYPE_GRAY, {1, 8, 16}, true},
                           {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}, false},
                           {"rgb", PNG_COLOR_TYPE_RGB, {8, 16}, false},
                           {"rgb, key,", PNG_COLOR_TYPE_RGB, {8, 16}, true},
                           {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}, false},
                           {"palette", PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, false},
                           {"palette, alpha,", PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, true}};
  const std::pair<int, const char*> filters[] = {{PNG_FILTER_NONE, "none"},
                                                 {PNG_FILTER_SUB, "sub"},
                                                 {PNG_FILTER_UP, "up"},
                                                 {PNG_FILTER_AVG, "avg"},
                                                 {PNG_FILTER_PAETH, "paeth"}};
  for (const PngType& type : types) {
    for (int depth : type.depths) {
      for (const auto& [filter, filter_name] : filters) {
        for (bool interlaced : {false, true}) {
          for (bool cut : {false, true}) {
            std::string name = type.name;
            if (name.back() == ',') name.pop_back();
            const auto comma = name.find(',');
            name = comma == std::string::npos
                       ? name + " " + std::to_string(depth)
                       : name.substr(0, comma) + " " + std::to_string(depth) + name.substr(comma);
            name += std::string(", ") + filter_name + (interlaced ? ", interlaced" : "") + (cut ? ", cut short" : "");
            png(std::move(name), {.color_type = type.color_type,
                                  .bit_depth = depth,
                                  .interlaced = interlaced,
                                  .trns = type.trns,
                                  .filter = filter,
                                  .cut = cut});
          }
        }
      }
    }
  }
  png("grey 1, 1 wide", {.width = 1, .height = tall, .bit_depth = 1});
  png("grey 1, 1 wide, interlaced", {.width = 1, .height = tall, .bit_depth = 1, .interlaced = true});
  png("rgba 16, 1 wide", {.width = 1, .height = tall, .color_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16});
  png("grey 1, 1 high", {.width = tall, .height = 1, .bit_depth = 1});
  png("rgba 16, 1 high, interlaced",
      {.width = tall, .height = 1, .color_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16, .interlaced = true});
  png("rgba 16, paeth, interlaced",
      {.color_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16, .interlaced = true, .filter = PNG_FILTER_PAETH});
  png("grey+alpha 8, paeth, interlaced",
      {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .interlaced = true, .filter = PNG_FILTER_PAETH});
  png("grey 8, 1 x 1", {.width = 1, .height = 1});
  png("rgba 8, 241 x 241", {.width = 241, .height = 241, .color_type = PNG_COLOR_TYPE_RGB_ALPHA});
  png("rgba 16, 241 x 241, interlaced",
      {.width = 241, .height = 241, .color_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16, .interlaced = true});
  png("palette 1, alpha, narrow, interlaced", {.width = narrow_side,
                                               .height = tall,
                                               .color_type = PNG_COLOR_TYPE_PALETTE,
                                               .bit_depth = 1,
                                               .interlaced = true,
                                               .trns = true});

  auto gif = [&](std::string name, GifRecipe s) {
    const GridWork w = gif_work(s);
    grid.push_back({"gif " + std::move(name), ImageFormat::Gif, [s] { return gif_from_recipe(s); }, w});
  };
  const int n = static_cast<int>(fit(4));
  const int t = static_cast<int>(tall);
  // Palette size x interlace x transparency x frames x the frame against the screen.
  for (int colours : {2, 256}) {
    for (bool interlaced : {false, true}) {
      for (bool transparent : {false, true}) {
        for (int frames : {1, 3}) {
          for (int placement = 0; placement < 3; ++placement) {
            const GifFrame frame = placement == 0 ? GifFrame{0, 0, n, n, interlaced, transparent ? 1 : -1, {}}
                                   : placement == 1
                                       ? GifFrame{n / 4, n / 4, n / 2, n / 2, interlaced, transparent ? 1 : -1, {}}
                                       : GifFrame{0, 0, n, n, interlaced, transparent ? 1 : -1, {}};
            const int screen = placement == 2 ? n / 2 : n;
            gif(std::to_string(colours) + " colours" + (interlaced ? ", interlaced" : "") +
                    (transparent ? ", transparent" : "") + (frames > 1 ? ", three frames" : "") +
                    (placement == 1   ? ", frame a quarter of the screen"
                     : placement == 2 ? ", frame past the screen's edges"
                                      : ""),
                {screen, screen, frame, colours, false, frames});
          }
        }
      }
    }
  }
  gif("local palette", {n, n, {0, 0, n, n, false, -1, {}}, 16, true});
  gif("1 wide", {1, t, {0, 0, 1, t, false, -1, {}}});
  gif("1 high", {t, 1, {0, 0, t, 1, false, -1, {}}});
  gif("1 wide, interlaced", {1, t, {0, 0, 1, t, true, -1, {}}});
  gif("1 x 1", {1, 1, {0, 0, 1, 1, false, -1, {}}});
  gif("241 x 241, transparent", {241, 241, {0, 0, 241, 241, false, 1, {}}});
  gif("1 x 1 frame on a 20000 x 3355 screen", {20'000, 3'355, {0, 0, 1, 1, false, -1, {}}});

  auto bmp = [&](std::string name, BmpRecipe s) {
    if (s.width == 16 && (s.height == 16 || s.height == -16)) {
      s.width = n;
      s.height = s.height < 0 ? -n : n;
    }
    grid.push_back({"bmp " + std::move(name), ImageFormat::Bmp, [s] { return bmp_from_recipe(s); }, bmp_work(s)});
  };
  // Bit counts x row order, bit-field masks, run-length codes of each length, headers.
  for (std::uint16_t bpp : {1, 4, 8, 16, 24, 32}) {
    bmp(std::to_string(bpp) + " bits", {.bpp = bpp});
    bmp(std::to_string(bpp) + " bits, top-down", {.height = -16, .bpp = bpp});
    bmp(std::to_string(bpp) + " bits, os/2 header", {.bpp = bpp, .header_size = 12});
  }
  bmp("16 bits, masks 5-5-5", {.bpp = 16, .compression = 3, .masks = {0x7C00, 0x03E0, 0x001F}});
  bmp("16 bits, masks 5-6-5", {.bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}});
  bmp("16 bits, masks 4-4-4-4",
      {.bpp = 16, .compression = 6, .header_size = 56, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}});
  bmp("32 bits, masks", {.bpp = 32, .compression = 3, .masks = {0xFF000000, 0x00FF0000, 0x0000FF00}});
  bmp("32 bits, masks, top-down",
      {.height = -16, .bpp = 32, .compression = 3, .masks = {0xFF000000, 0x00FF0000, 0x0000FF00}});
  bmp("32 bits, masks with alpha",
      {.bpp = 32, .compression = 6, .header_size = 56, .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}});
  bmp("32 bits, 10-bit masks", {.bpp = 32, .compression = 3, .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}});
  bmp("32 bits, 1-bit masks", {.bpp = 32, .compression = 3, .masks = {0x4, 0x2, 0x1}});
  for (std::uint16_t bpp : {4, 8}) {
    const std::string rle = bpp == 8 ? "rle8" : "rle4";
    const std::uint32_t compression = bpp == 8 ? 1 : 2;
    bmp(rle + ", long runs", {.bpp = bpp, .compression = compression});
    bmp(rle + ", runs of 2", {.bpp = bpp, .compression = compression, .run = 2});
    bmp(rle + ", runs of 1", {.bpp = bpp, .compression = compression, .run = 1});
  }
  bmp("24 bits, 1 wide", {.width = 1, .height = t});
  bmp("1 bit, 1 high", {.width = t, .height = 1, .bpp = 1});
  bmp("rle8, 1 wide", {.width = 1, .height = t, .bpp = 8, .compression = 1});
  bmp("24 bits, 1 x 1", {.width = 1, .height = 1});
  bmp("24 bits, 241 x 241", {.width = 241, .height = 241});
  // Pictures that declare the largest canvases over next to no data.
  for (const auto& bomb : picture_bombs()) {
    const auto format = guess_image_format(bomb.bytes);
    if (!format) continue;
    const ByteVec bytes = bomb.bytes;
    grid.push_back({std::string("bomb ") + bomb.name, *format, [bytes] { return bytes; }, GridWork{}});
  }
  return grid;
}

}  // namespace pagefold::testing_images
