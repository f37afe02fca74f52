// libFuzzer entry over every picture decoder and what follows a decode (resampling, RGB
// conversion, both encoders). The input is tried twice: as a picture of each format, and
// as edits to a small valid picture of each kind (first byte picks the picture and whether
// to cut it short, then (offset, value) triples), so that even seeds that are not
// pictures reach deep into the decoders. Every decode is also reduced the way previews
// are, which must give the bytes of the full path. One input in eight is also reduced under
// the preview limits themselves, with a budget as a run has.
//
// Every decode runs under a budget, and takes no more CPU time than a fixed allowance plus
// a generous time for each unit the budget charged it: work that the budget does not
// account for (a canvas filled in for nothing, scans decoded unpaid) is a finding at once,
// not only a slow unit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <vector>

#include "image_test_fixtures.hpp"
#include "outputs/preview_pictures.hpp"
#include "pagefold/pictures/image.hpp"

namespace {

using namespace pagefold;
using namespace pagefold::testing_images;

constexpr DecodeLimits kFuzzLimits{4096, 4096, std::uint64_t{64} << 20};

// Release builds spend some 4 ns a unit; this build's own code runs several times slower
// under the sanitizers, and a loaded machine slows it again.
constexpr double kFixedSeconds = 0.25;
constexpr double kSecondsPerUnit = 250e-9;
constexpr std::uint64_t kMaxBudget = std::uint64_t{1} << 20;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A run's budget for these bytes, capped so that what it allows stays short.
std::uint64_t budget_for(std::span<const std::byte> bytes) {
  return std::min(preview_pixel_budget(bytes.size()), kMaxBudget);
}

template <typename Decode>
auto paid_for(PixelBudget& budget, Decode&& decode) {
  const double before = thread_cpu_seconds();
  auto result = decode();
  const double seconds = thread_cpu_seconds() - before;
  if (seconds > kFixedSeconds + static_cast<double>(budget.spent()) * kSecondsPerUnit) {
    std::fprintf(stderr, "picture work not paid for: %.3f s of CPU for %llu units charged\n", seconds,
                 static_cast<unsigned long long>(budget.spent()));
    __builtin_trap();
  }
  return result;
}

struct Seed {
  ImageFormat format;
  ByteVec bytes;
};

std::vector<Seed> make_seeds() {
  std::vector<Seed> seeds;
  seeds.push_back({ImageFormat::Png, png_of(pattern(9, 7, PixelLayout::Rgba))});
  seeds.push_back({ImageFormat::Png, png_of(pattern(5, 6, PixelLayout::Gray, 16))});
  RawPng palette;
  palette.width = 11;
  palette.height = 9;
  palette.color_type = PNG_COLOR_TYPE_PALETTE;
  palette.bit_depth = 4;
  palette.interlaced = true;
  palette.palette = {{1, 2, 3}, {200, 100, 0}, {0, 90, 255}};
  palette.trns_alpha = {0, 128};
  for (int y = 0; y < 9; ++y) {
    palette.rows.push_back(std::vector<png_byte>(6, static_cast<png_byte>(y % 2 ? 0x12 : 0x20)));
  }
  seeds.push_back({ImageFormat::Png, png_raw(palette)});
  seeds.push_back({ImageFormat::Jpeg, jpeg_of(pattern(20, 12))});
  const Image progressive = pattern(33, 17);
  seeds.push_back({ImageFormat::Jpeg, jpeg_raw(33, 17, JCS_RGB, 3, progressive.samples8, true)});
  GifFrame frame{1, 1, 7, 9, true, 2, {}};
  for (int i = 0; i < 63; ++i) frame.indices.push_back(static_cast<GifPixelType>(i % 5));
  seeds.push_back(
      {ImageFormat::Gif, gif_of(9, 11, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}}, {frame, frame})});
  RawBmp rgb;
  rgb.width = 5;
  rgb.height = -3;
  rgb.pixel_data.assign(3 * 16, std::byte{0x33});
  seeds.push_back({ImageFormat::Bmp, bmp_raw(rgb)});
  RawBmp fields;
  fields.header_size = 124;
  fields.width = 3;
  fields.height = 2;
  fields.bpp = 16;
  fields.compression = 3;
  fields.masks = {0xF800, 0x07E0, 0x001F, 0};
  fields.pixel_data.assign(2 * 8, std::byte{0xA5});
  seeds.push_back({ImageFormat::Bmp, bmp_raw(fields)});
  RawBmp rle;
  rle.width = 6;
  rle.height = 4;
  rle.bpp = 4;
  rle.compression = 2;
  rle.palette = {0, 0xFF0000, 0x00FF00, 0x0000FF};
  for (int b : {3, 0x12, 0, 3, 0x30, 0, 0, 0, 0, 2, 1, 1, 2, 0x33, 0, 0, 0, 1}) rle.pixel_data.push_back(std::byte(b));
  seeds.push_back({ImageFormat::Bmp, bmp_raw(rle)});
  seeds.push_back({ImageFormat::Tiff, tiff_raw(3, 2, 4, 2, std::vector<std::uint8_t>(24, 99), 2)});
  // Huge canvases over next to no data, for the inputs run under the preview limits.
  for (const auto& bomb : picture_bombs()) seeds.push_back({*guess_image_format(bomb.bytes), bomb.bytes});
  // Scans that each cost the whole picture and take a few bytes.
  seeds.push_back({ImageFormat::Jpeg, jpeg_scan_bomb(2000, 1500, 40)});
  seeds.push_back({ImageFormat::Jpeg, jpeg_scan_bomb(2000, 1500, 40, true)});
  return seeds;
}

// The preview's reduction must equal decoding whole and resizing.
void check_reduction(std::span<const std::byte> bytes, ImageFormat format, const Image& whole) {
  // The same budget as the whole decode had: the reduction never needs more.
  PixelBudget budget(budget_for(bytes));
  DecodeLimits limits = kFuzzLimits;
  limits.budget = &budget;
  auto reduced = paid_for(budget, [&] { return decode_reduced(bytes, format, limits, 64); });
  if (!reduced) std::abort();
  if (whole.width <= 64 && whole.height <= 64) {
    if (reduced->has_value()) std::abort();
    return;
  }
  const ImageSize size = fit_inside_exact(whole.width, whole.height, 64, 64);
  const Image want = resize_area(whole, size.width, size.height);
  const Image& got = **reduced;
  if (got.width != want.width || got.height != want.height || got.layout != want.layout ||
      got.bit_depth != want.bit_depth || got.samples8 != want.samples8 || got.samples16 != want.samples16) {
    std::abort();
  }
}

// What a preview run does with the picture, under its real limits. The budget is a run's,
// capped so that the work it accounts for stays well inside the fuzzer's time limit.
void exercise_as_preview(std::span<const std::byte> bytes) {
  const auto format = guess_image_format(bytes);
  if (!format) return;
  PixelBudget budget(budget_for(bytes));
  DecodeLimits limits = kPreviewDecodeLimits;
  limits.budget = &budget;
  auto reduced = paid_for(budget, [&] { return decode_reduced(bytes, *format, limits, 240); });
  if (reduced && *reduced && !encode_png(**reduced)) std::abort();
}

void exercise(std::span<const std::byte> bytes, ImageFormat format) {
  PixelBudget budget(budget_for(bytes));
  DecodeLimits limits = kFuzzLimits;
  limits.budget = &budget;
  auto img = paid_for(budget, [&] { return decode_image(bytes, format, limits); });
  if (!img) return;
  const std::size_t want = std::size_t{img->width} * img->height * img->channels();
  const std::size_t have = img->bit_depth == 16 ? img->samples16.size() : img->samples8.size();
  if (img->width == 0 || img->height == 0 || have != want) std::abort();
  const ImageSize size = fit_inside(img->width, img->height, 64, 64);
  const Image small = resize_area(*img, size.width, size.height);
  if (small.width != size.width || small.height != size.height) std::abort();
  if (!encode_png(small)) std::abort();
  if (!encode_jpeg(to_rgb8(small, Rgb8{255, 255, 255}), JpegSettings{72, false, false})) std::abort();
  check_reduction(bytes, format, *img);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Seed> seeds = make_seeds();
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  for (auto format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Tiff}) {
    exercise(bytes, format);
  }
  if (size == 0) return 0;
  const Seed& seed = seeds[data[0] % seeds.size()];
  ByteVec edited = seed.bytes;
  std::size_t i = 1;
  for (; i + 3 <= size; i += 3) {
    const std::size_t at = (std::size_t{data[i]} | std::size_t{data[i + 1]} << 8) % edited.size();
    edited[at] = std::byte{data[i + 2]};
  }
  if ((data[0] & 0x80) != 0 && i < size) edited.resize(edited.size() * data[i] / 256);
  exercise(edited, seed.format);
  if (data[size - 1] % 8 == 0) {
    exercise_as_preview(bytes);
    exercise_as_preview(edited);
  }
  return 0;
}
