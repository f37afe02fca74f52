// Whole preview runs (`--preview-only --export-dir`) on sections full of pictures that
// declare huge canvases and hold almost nothing, against a section of ordinary pictures.
// Built in CI, run by hand from a release build:
//   build/release/engine/bench/preview_bench
//   build/release/engine/bench/preview_bench --write-sections=DIR   (the sections as files,
//       to time `pagefold -f DIR/<name>.one --preview-only --export-dir OUT` as a process)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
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
  static const std::map<std::string, fixture::ByteVec> all = [] {
    std::map<std::string, fixture::ByteVec> m;
    const std::vector<fixture::TextSpec> page = {{"Pictures", "Pictures"}};
    m["rle-bombs-200"] = fixture::packaging_with(page, std::vector<fixture::ByteVec>(200, rle_bomb_bmp()));
    // As many as the reader accepts, in some 6 MB.
    m["rle-bombs-100000"] = fixture::packaging_with(page, std::vector<fixture::ByteVec>(100'000, rle_bomb_bmp()));
    std::vector<fixture::ByteVec> mixed;
    const auto bombs = picture_bombs();
    for (int i = 0; i < 25; ++i) {
      for (const auto& b : bombs) mixed.push_back(b.bytes);
    }
    m["mixed-bombs"] = fixture::packaging_with(page, mixed);
    std::vector<fixture::ByteVec> real;
    const ByteVec jpeg = *encode_jpeg(photo(3000, 2000), JpegSettings{90, true, false});
    const ByteVec png = *encode_png(photo(1600, 1200));
    real.insert(real.end(), 6, jpeg);
    real.insert(real.end(), 4, png);
    m["ordinary-pictures"] = fixture::packaging_with(page, real);
    return m;
  }();
  return all;
}

fs::path scratch() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("pagefold-preview-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_PreviewRun(benchmark::State& state, const std::string& name) {
  const fs::path section = scratch() / (name + ".one");
  fixture::write_file(section, sections().at(name));
  const fs::path out = scratch() / (name + "-out");
  std::size_t previews = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const std::vector<std::string> args = {"-f", section.string(), "--preview-only", "--export-dir", out.string()};
    const CapturedRun run = run_capturing(parse_args_from(args));
    if (run.exit_code != 0) state.SkipWithError("the preview run failed");
    state.PauseTiming();
    previews = 0;
    if (fs::exists(out / "attachments")) {
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(out / "attachments")) ++previews;
    }
    state.ResumeTiming();
  }
  state.counters["section_KiB"] = static_cast<double>(sections().at(name).size()) / 1024;
  state.counters["previews"] = static_cast<double>(previews);
}

BENCHMARK_CAPTURE(BM_PreviewRun, rle_bombs_200, std::string("rle-bombs-200"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PreviewRun, rle_bombs_100000, std::string("rle-bombs-100000"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK_CAPTURE(BM_PreviewRun, mixed_bombs, std::string("mixed-bombs"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PreviewRun, ordinary_pictures, std::string("ordinary-pictures"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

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
  fs::remove_all(scratch());
  return 0;
}
