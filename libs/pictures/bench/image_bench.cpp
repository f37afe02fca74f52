// Preview pictures: time of one picture through decode, reduction and encoding, per stage
// and whole, and the peak memory one picture takes (measured in a child process from the
// kernel's high-water mark of resident memory).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace {

using namespace pagefold;
using namespace pagefold::testing_images;

// Built once, on the first call, and then shared, so the cost of encoding never falls inside a
// timed loop.
const ByteVec& png_2000x2000_rgba() {
  static const ByteVec bytes = *encode_png(photo(2000, 2000, PixelLayout::Rgba));
  return bytes;
}

// What preview mode does for one picture, short of writing the file.
std::size_t preview(const ByteVec& original) {
  // The format comes from the leading bytes and also chooses the encoder below.
  const auto format = guess_image_format(original);
  auto img = decode_image(original, *format, kPreviewDecodeLimits);
  // A failed decode returns 0, and peak_kib reports that as -1.
  if (!img) return 0;
  // A 3000 x 2000 source gives scale min(0.08, 0.12) = 0.08, so the preview is 240 x 160.
  const ImageSize size = fit_inside(img->width, img->height, 240, 240);
  Image reduced = resize_area(*img, size.width, size.height);
  *img = Image{};
  // The JPEG encoder needs 8-bit RGB, so the reduced picture first goes through to_rgb8, which
  // spreads grey to three channels and drops alpha.
  auto out = *format == ImageFormat::Jpeg ? encode_jpeg(to_rgb8(reduced), kPreviewJpeg) : encode_png(reduced);
  return out ? out->size() : 0;
}

void BM_PreviewJpeg3000x2000(benchmark::State& state) {
  const ByteVec& bytes = jpeg_3000x2000();
  // DoNotOptimize keeps the returned size from being discarded as unused.
  for (auto _ : state) benchmark::DoNotOptimize(preview(bytes));
  state.counters["source_KiB"] = static_cast<double>(bytes.size()) / 1024;
}

void BM_PreviewPngRgba2000x2000(benchmark::State& state) {
  const ByteVec& bytes = png_2000x2000_rgba();
  for (auto _ : state) benchmark::DoNotOptimize(preview(bytes));
  state.counters["source_KiB"] = static_cast<double>(bytes.size()) / 1024;
}

void BM_DecodeJpeg3000x2000(benchmark::State& state) {
  const ByteVec& bytes = jpeg_3000x2000();
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(bytes, ImageFormat::Jpeg, kPreviewDecodeLimits));
}

void BM_DecodePngRgba2000x2000(benchmark::State& state) {
  const ByteVec& bytes = png_2000x2000_rgba();
  for (auto _ : state) benchmark::DoNotOptimize(decode_image(bytes, ImageFormat::Png, kPreviewDecodeLimits));
}

void BM_ReduceRgb3000x2000To240x160(benchmark::State& state) {
  const Image img = photo(3000, 2000, PixelLayout::Rgb);
  for (auto _ : state) benchmark::DoNotOptimize(resize_area(img, 240, 160));
}

void BM_ReduceRgba2000x2000To240x240(benchmark::State& state) {
  const Image img = photo(2000, 2000, PixelLayout::Rgba);
  for (auto _ : state) benchmark::DoNotOptimize(resize_area(img, 240, 240));
}

void BM_EncodePngRgba240x240(benchmark::State& state) {
  const Image img = resize_area(photo(2000, 2000, PixelLayout::Rgba), 240, 240);
  for (auto _ : state) benchmark::DoNotOptimize(encode_png(img));
}

void BM_EncodeJpeg240x160(benchmark::State& state) {
  const Image img = resize_area(photo(3000, 2000, PixelLayout::Rgb), 240, 160);
  for (auto _ : state) benchmark::DoNotOptimize(encode_jpeg(img, kPreviewJpeg));
}

// A whole-screen GIF and an RLE BMP that draws every pixel: the preview's row-by-row road
// against decoding whole and resizing.
const ByteVec& gif_2000x1500() {
  static const ByteVec bytes = [] {
    GifFrame frame{0, 0, 2000, 1500, false, -1, {}};
    // A fixed seed makes the bytes the same on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000 * 1500; ++i)
      frame.indices.push_back(static_cast<GifPixelType>((i % 2000) / 100 + (rng() & 3)));
    std::vector<GifColorType> colours;
    for (int i = 0; i < 32; ++i)
      colours.push_back({static_cast<GifByteType>(i * 8), 100, static_cast<GifByteType>(255 - i * 8)});
    return gif_of(2000, 1500, colours, {frame});
  }();
  return bytes;
}

const ByteVec& rle_2000x1500() {
  static const ByteVec bytes = [] {
    RawBmp s;
    s.width = 2000;
    s.height = 1500;
    s.bpp = 8;
    // Compression 1 with 8 bits per pixel is RLE8.
    s.compression = 1;
    // Each entry repeats i in all three channels, which gives a grey ramp.
    for (std::uint32_t i = 0; i < 256; ++i) s.palette.push_back(i * 0x010101);
    for (int y = 0; y < 1500; ++y) {
      // Twenty encoded runs, each a count of 100 followed by a colour index, draw all 2000 pixels
      // of a row.
      for (int x = 0; x < 2000; x += 100) {
        s.pixel_data.push_back(std::byte{100});
        s.pixel_data.push_back(std::byte(x / 8 + y / 8));
      }
      // The RLE8 end-of-line escape, so every row is fully drawn and nothing is left undrawn.
      s.pixel_data.push_back(std::byte{0});
      s.pixel_data.push_back(std::byte{0});
    }
    return bmp_raw(s);
  }();
  return bytes;
}

void BM_ReduceWhole(benchmark::State& state, const ByteVec& (*bytes)(), ImageFormat format) {
  for (auto _ : state) {
    auto img = decode_image(bytes(), format, kPreviewDecodeLimits);
    // The same exact fit that decode_reduced uses, so both benchmarks produce the same 240 x 180
    // result.
    const ImageSize size = fit_inside_exact(img->width, img->height, 240, 240);
    benchmark::DoNotOptimize(resize_area(*img, size.width, size.height));
  }
}

void BM_ReduceByRows(benchmark::State& state, const ByteVec& (*bytes)(), ImageFormat format) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_reduced(bytes(), format, kPreviewDecodeLimits, 240));
}

// Fifteen repetitions, reported only as aggregates (mean, median, spread).
BENCHMARK(BM_PreviewJpeg3000x2000)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_PreviewPngRgba2000x2000)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeJpeg3000x2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePngRgba2000x2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceRgb3000x2000To240x160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceRgba2000x2000To240x240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePngRgba240x240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJpeg240x160)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceWhole, gif_2000x1500, gif_2000x1500, ImageFormat::Gif)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceByRows, gif_2000x1500, gif_2000x1500, ImageFormat::Gif)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceWhole, rle_2000x1500, rle_2000x1500, ImageFormat::Bmp)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReduceByRows, rle_2000x1500, rle_2000x1500, ImageFormat::Bmp)->Unit(benchmark::kMillisecond);

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Each matched line is a key followed by a number in kB; stol skips the spaces in between. -1
    // is returned when the key is absent.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

// Peak growth of resident memory while one picture is previewed, in a fresh child whose
// heap holds nothing left over from earlier work.
long peak_kib(const ByteVec& original) {
  int fds[2];
  // The pipe carries the child's single long result back to the parent.
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Returns freed heap memory to the system, so the VmRSS baseline is as low as possible.
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the high-water mark from here
    const std::size_t out = preview(original);
    // Growth is the high-water mark minus the RSS before the preview; a failed preview gives -1.
    long growth = out ? status_kib("VmHWM:") - before : -1;
    // _exit runs no atexit handlers and does not flush the stdio buffers the child copied, so
    // buffered output from the parent is not printed twice.
    if (write(fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  // A short read, for example when the child died, leaves -1.
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  // Reaps the child so it does not stay a zombie.
  waitpid(pid, &status, 0);
  return growth;
}

void report_peak(const char* name, const ByteVec& original, std::uint64_t pixels) {
  // 3000 x 2000 gives 24,000,000 B = 22.9 MiB, plus 16 MiB, for a budget of 38.9 MiB.
  const double budget = (4.0 * static_cast<double>(pixels) + 16.0 * 1024 * 1024) / 1024 / 1024;
  const double peak = static_cast<double>(peak_kib(original)) / 1024;
  std::printf("peak memory, preview of %s: %.1f MiB (budget 4 B/pixel + 16 MiB = %.1f MiB)\n", name, peak, budget);
}

}  // namespace

int main(int argc, char** argv) {
  // The peak reports run before the benchmark library starts, each in its own fresh child.
  report_peak("3000x2000 JPEG", jpeg_3000x2000(), 3000ull * 2000);
  report_peak("2000x2000 RGBA PNG", png_2000x2000_rgba(), 2000ull * 2000);
  // Flushed so the peak lines come before the benchmark library's output.
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
