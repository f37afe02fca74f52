// Whole preview runs (`--preview-only --export-dir`) on sections full of pictures that
// declare huge canvases or many scans and hold almost nothing, against a section of
// ordinary pictures. cpu_s_per_MB is the run's CPU time over the section's size.
// Built in CI, run by hand from a release build:
//   build/release/engine/bench/preview_bench
//   build/release/engine/bench/preview_bench --write-sections=DIR   (the sections as files,
//       to time `pagefold -f DIR/<name>.one --preview-only --export-dir OUT` as a process)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "image_test_fixtures.hpp"
#include "pagefold/options.hpp"
#include "pagefold/pictures/image.hpp"
#include "pagefold/run.hpp"
#include "section_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pagefold;
using namespace pagefold::testing_images;

// The sections, by name: every blob is an attachment of the one page.
const std::map<std::string, fixture::ByteVec>& sections() {
  // The function-local static is built once, on the first call, by the immediately invoked lambda.
  // Every benchmark and --write-sections then share the same bytes, and the map keeps the sections
  // in name order.
  static const std::map<std::string, fixture::ByteVec> all = [] {
    std::map<std::string, fixture::ByteVec> m;
    const std::vector<fixture::TextSpec> page = {{"Pictures", "Pictures"}};
    m["rle-bombs-200"] = fixture::packaging_with(page, std::vector<fixture::ByteVec>(200, rle_bomb_bmp()));
    // As many as the reader accepts, in some 6 MB.
    m["rle-bombs-100000"] = fixture::packaging_with(page, std::vector<fixture::ByteVec>(100'000, rle_bomb_bmp()));
    std::vector<fixture::ByteVec> mixed;
    // Each round of the loop below appends one of every bomb, so the 25 copies of the kinds are
    // interleaved rather than grouped.
    const auto bombs = picture_bombs();
    for (int i = 0; i < 25; ++i) {
      for (const auto& b : bombs) mixed.push_back(b.bytes);
    }
    m["mixed-bombs"] = fixture::packaging_with(page, mixed);
    // One 9000 x 9000 grey progressive JPEG of 500 refinement scans in some 70 KB, and
    // twelve 3000 x 3000 ones in some 278 KB: refused before any scan is decoded.
    m["jpeg-scan-bomb-9000"] = fixture::packaging_with(page, {jpeg_scan_bomb(9000, 9000, 500, false, 68'000)});
    m["jpeg-scan-bombs-3000x12"] = fixture::packaging_with(
        page, std::vector<fixture::ByteVec>(12, jpeg_scan_bomb(3000, 3000, 500, false, 23'000)));
    // The worst of each kind within the rules, in about a megabyte or two: each picture
    // declares more work than its bytes pay for, so the run's budget is what stops it.
    m["worst-jpeg-progressive"] =
        fixture::packaging_with(page, std::vector<fixture::ByteVec>(700, jpeg_scan_bomb(3000, 3000, 64)));
    m["worst-jpeg-baseline"] =
        fixture::packaging_with(page, std::vector<fixture::ByteVec>(1700, jpeg_with_empty_scan(20'000, 4'473)));
    // At one bit a pixel, a row of 8000 pixels is 8000 / 8 = 1000 bytes. With every byte zero and
    // compression level 9, the whole 8000 x 8000 picture deflates to very little.
    RawPng flat;
    flat.width = 8000;
    flat.height = 8000;
    flat.bit_depth = 1;
    flat.compression_level = 9;
    flat.rows.assign(8000, std::vector<png_byte>(1000, 0));
    m["worst-png"] = fixture::packaging_with(page, std::vector<fixture::ByteVec>(130, png_raw(flat)));
    // The same all-zero rows are reused; only interlacing changes, so the two sections differ in
    // that alone.
    flat.interlaced = true;
    m["worst-png-interlaced"] = fixture::packaging_with(page, std::vector<fixture::ByteVec>(130, png_raw(flat)));
    // A frame covering the whole 4000 x 4000 canvas holds 4000 * 4000 = 16,000,000 indices, all 1.
    // Each GIF repeats this frame twice.
    const GifFrame one_colour{0, 0, 4000, 4000, false, -1, std::vector<GifPixelType>(16'000'000, 1)};
    m["worst-gif"] = fixture::packaging_with(
        page, std::vector<fixture::ByteVec>(100, gif_of(4000, 4000, kGifColours, {one_colour, one_colour})));
    RawBmp runs;
    runs.width = 20'000;
    runs.height = 4'473;
    runs.bpp = 8;
    runs.compression = 1;
    runs.palette = {0x336699, 0xFFFFFF};
    // Each row is 20000 / 250 = 80 RLE8 runs of 250 pixels of palette index 1, closed by the 0, 0
    // end-of-line escape. That is 80 * 2 + 2 = 162 bytes a row, about 725 KB for the 4473 rows.
    for (int y = 0; y < 4'473; ++y) {
      for (int x = 0; x < 20'000; x += 250)
        runs.pixel_data.insert(runs.pixel_data.end(), {std::byte{250}, std::byte{1}});
      runs.pixel_data.insert(runs.pixel_data.end(), {std::byte{0}, std::byte{0}});
    }
    m["worst-bmp"] = fixture::packaging_with(page, std::vector<fixture::ByteVec>(3, bmp_raw(runs)));
    std::vector<fixture::ByteVec> real;
    // Both encodes are dereferenced without a check, so building the sections requires them to
    // succeed. Six copies of the JPEG and four of the PNG form the section the bombs are compared
    // with.
    const ByteVec jpeg = *encode_jpeg(photo(3000, 2000), JpegSettings{90, true, false});
    const ByteVec png = *encode_png(photo(1600, 1200));
    real.insert(real.end(), 6, jpeg);
    real.insert(real.end(), 4, png);
    m["ordinary-pictures"] = fixture::packaging_with(page, real);
    return m;
  }();
  return all;
}

// The directory is named by process id and created once, on first use. main removes it after the
// benchmarks.
fs::path scratch() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("pagefold-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Process CPU time counts every thread of the process, so work the run does on other threads is
// included.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The section file is written once before the loop. Removing the previous output and reading the
// starting CPU time both happen while timing is paused, and cpu_seconds is read after pausing, so
// it covers the preview run only. cpu_seconds and previews are overwritten on each iteration, so
// the counters report the last one.
void BM_PreviewRun(benchmark::State& state, const std::string& name) {
  const fs::path section = scratch() / (name + ".one");
  fixture::write_file(section, sections().at(name));
  const fs::path out = scratch() / (name + "-out");
  std::size_t previews = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    const double cpu_before = process_cpu_seconds();
    state.ResumeTiming();
    const std::vector<std::string> args = {"-f", section.string(), "--preview-only", "--export-dir", out.string()};
    const CapturedRun run = run_capturing(parse_args_from(args));
    // A failed run marks the benchmark as errored, but this iteration still records its CPU time
    // and previews.
    if (run.exit_code != 0) state.SkipWithError("the preview run failed");
    state.PauseTiming();
    cpu_seconds = process_cpu_seconds() - cpu_before;
    previews = 0;
    // Previews are counted as entries in out/attachments; if that directory was never created, the
    // count is zero.
    if (fs::exists(out / "attachments")) {
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(out / "attachments")) ++previews;
    }
    state.ResumeTiming();
  }
  const auto bytes = static_cast<double>(sections().at(name).size());
  state.counters["section_KiB"] = bytes / 1024;
  state.counters["cpu_s"] = cpu_seconds;
  // The size is in decimal megabytes while section_KiB uses 1024. For example, a section of
  // 2,000,000 bytes that took 0.5 s of CPU gives 0.5 / 2 = 0.25.
  state.counters["cpu_s_per_MB"] = cpu_seconds / (bytes / 1e6);
  state.counters["previews"] = static_cast<double>(previews);
}

// One iteration is one whole preview run. Three repetitions give three separate timings of it.
BENCHMARK_CAPTURE(BM_PreviewRun, rle_bombs_200, std::string("rle-bombs-200"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
// This section is by far the largest, so it runs only once.
BENCHMARK_CAPTURE(BM_PreviewRun, rle_bombs_100000, std::string("rle-bombs-100000"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK_CAPTURE(BM_PreviewRun, mixed_bombs, std::string("mixed-bombs"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
// MeasureProcessCPUTime makes the benchmark's own CPU column cover every thread of the process,
// not just the benchmark thread.
BENCHMARK_CAPTURE(BM_PreviewRun, jpeg_scan_bomb_9000, std::string("jpeg-scan-bomb-9000"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreviewRun, jpeg_scan_bombs_3000x12, std::string("jpeg-scan-bombs-3000x12"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->MeasureProcessCPUTime();
// The worst-* sections run a single time, with no repetitions.
BENCHMARK_CAPTURE(BM_PreviewRun, worst_jpeg_progressive, std::string("worst-jpeg-progressive"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreviewRun, worst_jpeg_baseline, std::string("worst-jpeg-baseline"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreviewRun, worst_png, std::string("worst-png"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreviewRun, worst_png_interlaced, std::string("worst-png-interlaced"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreviewRun, worst_gif, std::string("worst-gif"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreviewRun, worst_bmp, std::string("worst-bmp"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PreviewRun, ordinary_pictures, std::string("ordinary-pictures"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

// --write-sections is handled before benchmark::Initialize sees the arguments. It writes every
// section as DIR/<name>.one, prints each path and exits without running any benchmark; all other
// arguments go to the benchmark library.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--write-sections=")) {
      const fs::path dir(arg.substr(std::string_view("--write-sections=").size()));
      fs::create_directories(dir);
      for (const auto& [name, bytes] : sections()) {
        fixture::write_file(dir / (name + ".one"), bytes);
        std::printf("%s\n", (dir / (name + ".one")).c_str());
      }
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Calling scratch() here creates the directory if no benchmark has used it yet, and it is then
  // removed at once.
  fs::remove_all(scratch());
  return 0;
}
