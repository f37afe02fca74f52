// libFuzzer entry over every picture decoder and what follows a decode (resampling, RGB
// conversion, both encoders). The input is tried twice: as a picture of each format, and
// as edits to a small valid picture of each kind (first byte picks the picture and whether
// to cut it short, then (offset, value) triples), so that even seeds that are not
// pictures reach deep into the decoders. Every decode is also reduced the way previews
// are, which must give the bytes of the full path. One input in eight is also reduced under
// the preview limits themselves, with a budget as a run has.
//
// Every decode runs under a budget sized to its input as a run's is, capped on most inputs
// so that a campaign runs many of them a second; on one input in eight the cap is lifted,
// so that pictures up to this target's decode limits decode whole and their reduction is
// checked too. Each decode must take no more CPU time than the units it was charged at
// this build's own cost of a unit (measured once, on the calibration's reference picture),
// with room for the sanitizers and a busy machine, and every decoded picture must have
// been charged at least for its bytes: work the budget does not account for is a finding
// at once, not only a slow unit.
#include <algorithm>
#include <csetjmp>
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
#include "picture_grid.hpp"

namespace {

using namespace pagefold;
using namespace pagefold::testing_images;

constexpr DecodeLimits kFuzzLimits{4096, 4096, std::uint64_t{64} << 20};

// The sanitizers slow this target's own code (resizing, BMP and GIF rows) several times more
// than the system's decoding libraries that the reference picture mostly runs in, and the
// machine may be busier later than when the unit was timed. Any decode may also pay for the
// allocator handing earlier pictures' memory back to the system.
constexpr double kFixedSeconds = 0.25;
constexpr double kMargin = 5;
constexpr std::uint64_t kCappedBudget = std::uint64_t{1} << 20;
// The least every decoder charges for each byte of the picture it returns (writing it into
// fresh memory; PNG inflates and unfilters each byte as well), and, for a JPEG read in
// several scans, for each block of each scan, each block's kept coefficients and each
// block smoothed: some 80% of what the calibration measured them at.
double least_units_per_byte(ImageFormat format) { return format == ImageFormat::Png ? 0.6 : 0.2; }
constexpr double kLeastPerScanBlock = 1.3;
constexpr double kLeastPerKeptBlock = 19;
constexpr double kLeastPerSmoothedBlock = 11;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// This build's CPU time for a unit: the least of a few decodes of the reference picture,
// a flat colour 4:2:0 camera JPEG.
double seconds_per_unit() {
  static const double measured = [] {
    const ByteVec reference = jpeg_from_recipe({.width = 1024, .height = 1024});
    double best = 1;
    for (int i = 0; i < 5; ++i) {
      WorkBudget budget(preview_work_budget(reference.size()));
      DecodeLimits limits = kFuzzLimits;
      limits.budget = &budget;
      const double before = thread_cpu_seconds();
      if (!decode_reduced(reference, ImageFormat::Jpeg, limits, 64)) std::abort();
      best = std::min(best, (thread_cpu_seconds() - before) / static_cast<double>(budget.spent()));
    }
    return best;
  }();
  return measured;
}

// A run's budget for these bytes, capped unless `whole`.
std::uint64_t budget_for(std::span<const std::byte> bytes, bool whole) {
  const std::uint64_t budget = preview_work_budget(bytes.size());
  return whole ? budget : std::min(budget, kCappedBudget);
}

template <typename Decode>
auto paid_for(WorkBudget& budget, Decode&& decode) {
  const double before = thread_cpu_seconds();
  auto result = decode();
  const double seconds = thread_cpu_seconds() - before;
  if (seconds > kFixedSeconds + kMargin * static_cast<double>(budget.spent()) * seconds_per_unit()) {
    std::fprintf(stderr, "picture work not paid for: %.3f s of CPU for %llu units charged (%.1f ns a unit here)\n",
                 seconds, static_cast<unsigned long long>(budget.spent()), seconds_per_unit() * 1e9);
    __builtin_trap();
  }
  return result;
}

// A JPEG's scans as libjpeg itself reads them, counted apart from the decoder: the blocks
// of every scan, the blocks kept while they come in, and whether libjpeg smooths them.
struct ScanWork {
  double scan_blocks = 0;
  double kept_blocks = 0;
  bool smoothed = false;
};

struct CountErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

bool count_scans(std::span<const std::byte> bytes, jpeg_decompress_struct* cinfo, ScanWork* work) {
  if (setjmp(reinterpret_cast<CountErrors*>(cinfo->err)->jump)) return false;
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(cinfo, TRUE);
  if (!cinfo->progressive_mode && cinfo->comps_in_scan == cinfo->num_components) return true;  // read as output goes
  cinfo->buffered_image = TRUE;
  jpeg_start_decompress(cinfo);
  int status = JPEG_REACHED_SOS;
  do {
    if (status == JPEG_REACHED_SOS) {
      for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        const jpeg_component_info& c = *cinfo->cur_comp_info[i];
        work->scan_blocks += static_cast<double>(c.width_in_blocks) * c.height_in_blocks;
      }
    }
    status = jpeg_consume_input(cinfo);
  } while (status != JPEG_REACHED_EOI && status != JPEG_SUSPENDED);
  for (int c = 0; c < cinfo->num_components; ++c) {
    work->kept_blocks +=
        static_cast<double>(cinfo->comp_info[c].width_in_blocks) * cinfo->comp_info[c].height_in_blocks;
  }
  if (!cinfo->progressive_mode || cinfo->coef_bits == nullptr) return true;
  bool dc_known = true;
  bool incomplete = false;
  for (int c = 0; c < cinfo->num_components; ++c) {
    dc_known = dc_known && cinfo->coef_bits[c][0] >= 0;
    for (int k = 1; k < 10; ++k) incomplete = incomplete || cinfo->coef_bits[c][k] != 0;
  }
  work->smoothed = dc_known && incomplete;
  return true;
}

ScanWork jpeg_scan_work(std::span<const std::byte> bytes) {
  jpeg_decompress_struct cinfo{};
  CountErrors errors{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<CountErrors*>(c->err)->jump, 1); };
  errors.mgr.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&cinfo);
  ScanWork work;
  if (!count_scans(bytes, &cinfo, &work)) work = ScanWork{};
  jpeg_destroy_decompress(&cinfo);
  return work;
}

void charged_for_its_work(std::span<const std::byte> picture, const Image& image, ImageFormat format,
                          const WorkBudget& budget) {
  const double bytes = static_cast<double>(image.width) * image.height * image.channels() * (image.bit_depth / 8);
  double least = least_units_per_byte(format) * bytes;
  if (format == ImageFormat::Jpeg) {
    const ScanWork scans = jpeg_scan_work(picture);
    least += kLeastPerScanBlock * scans.scan_blocks + kLeastPerKeptBlock * scans.kept_blocks +
             (scans.smoothed ? kLeastPerSmoothedBlock * scans.kept_blocks : 0);
  }
  if (static_cast<double>(budget.spent()) < least) {
    std::fprintf(stderr, "picture not charged for its work: %llu units for %.0f bytes, at least %.0f due\n",
                 static_cast<unsigned long long>(budget.spent()), bytes, least);
    __builtin_trap();
  }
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
void check_reduction(std::span<const std::byte> bytes, ImageFormat format, const Image& whole, bool whole_budget) {
  // The same budget as the whole decode had: the reduction never needs more.
  WorkBudget budget(budget_for(bytes, whole_budget));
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
  WorkBudget budget(budget_for(bytes, false));
  DecodeLimits limits = kPreviewDecodeLimits;
  limits.budget = &budget;
  auto reduced = paid_for(budget, [&] { return decode_reduced(bytes, *format, limits, 240); });
  if (reduced && *reduced && !encode_png(**reduced)) std::abort();
}

void exercise(std::span<const std::byte> bytes, ImageFormat format, bool whole_budget) {
  WorkBudget budget(budget_for(bytes, whole_budget));
  DecodeLimits limits = kFuzzLimits;
  limits.budget = &budget;
  auto img = paid_for(budget, [&] { return decode_image(bytes, format, limits); });
  if (!img) return;
  charged_for_its_work(bytes, *img, format, budget);
  const std::size_t want = std::size_t{img->width} * img->height * img->channels();
  const std::size_t have = img->bit_depth == 16 ? img->samples16.size() : img->samples8.size();
  if (img->width == 0 || img->height == 0 || have != want) std::abort();
  const ImageSize size = fit_inside(img->width, img->height, 64, 64);
  const Image small = resize_area(*img, size.width, size.height);
  if (small.width != size.width || small.height != size.height) std::abort();
  if (!encode_png(small)) std::abort();
  if (!encode_jpeg(to_rgb8(small, Rgb8{255, 255, 255}), JpegSettings{72, false, false})) std::abort();
  check_reduction(bytes, format, *img, whole_budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Seed> seeds = make_seeds();
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const bool whole_budget = size > 0 && data[size - 1] % 8 == 1;
  for (auto format : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Tiff}) {
    exercise(bytes, format, whole_budget);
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
  exercise(edited, seed.format, whole_budget);
  if (data[size - 1] % 8 == 0) {
    exercise_as_preview(bytes);
    exercise_as_preview(edited);
  }
  return 0;
}
