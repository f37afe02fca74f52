// The page commands against their parts.
// - run_quarve preview of a 256 MiB section, against the engine's own run_capturing plus
//   two `sha256sum` reads of the same file, measured in the same iteration; the budget is
//   ratio <= 1.2.
// - make_thumbnails of 8 pictures of 3000 x 2000 at edge 240; the budget is a median under
//   400 ms for all eight.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "commands/commands.hpp"
#include "pagefold/pictures/image.hpp"
#include "section_builder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Scratch root in the temp directory, keyed by process id so two runs at once do not share files;
// the destructor removes the whole tree, fixtures and outputs alike.
struct BenchHome {
  fs::path root = fs::temp_directory_path() / ("pagefold-commands-bench-" + std::to_string(::getpid()));
  BenchHome() { fs::create_directories(root / "data/com.brassmoor.pagefold"); }
  ~BenchHome() { fs::remove_all(root); }
  // Only app_data_dir is set, so engine_run and input_checked stay empty and the commands take
  // their default behaviour.
  pagefold::app::CommandContext context() const {
    pagefold::app::CommandContext ctx;
    ctx.app_data_dir = [dir = root / "data/com.brassmoor.pagefold"]() -> std::expected<fs::path, std::string> {
      return dir;
    };
    return ctx;
  }
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_run_quarve_preview_256MiB(benchmark::State& state) {
  BenchHome home;
  const fs::path input = home.root / "big.one";
  {
    namespace fx = pagefold::fixture;
    // 256 << 20 is 268,435,456 bytes, one blob packed into a section with one page.
    const auto wav = fx::signature_blob("WAV", std::size_t{256} << 20);
    fx::write_file(input, fx::view(fx::packaging_with({{"Some notes", "A page"}}, {wav})));
  }
  // The single quotes keep the temp path as one shell argument; the digest text is thrown away.
  const std::string sum_cmd = "sha256sum '" + input.string() + "' > /dev/null";
  double quarve_total = 0, parts_total = 0;
  for (auto _ : state) {
    // The engine alone, into a folder of its own.
    const fs::path out = home.root / "engine-only";
    // Cleared every iteration so the engine writes into an empty folder each time.
    fs::remove_all(out);
    fs::create_directories(out / "exports");
    const std::vector<std::string> args{
        "--quarve-run", "--preview-only",          "--file",       input.string(),
        "--report",     (out / "r.json").string(), "--export-dir", (out / "exports").string()};
    auto t0 = Clock::now();
    const auto run = pagefold::run_capturing(pagefold::parse_args_from(args));
    const double engine_ms = ms_since(t0);
    // SkipWithError does not leave the body, so the remaining timings of this iteration still run.
    if (run.exit_code != 0) state.SkipWithError("engine run failed");

    t0 = Clock::now();
    // || short-circuits: when the first read fails the second is never made and the time covers
    // one read.
    if (std::system(sum_cmd.c_str()) != 0 || std::system(sum_cmd.c_str()) != 0) state.SkipWithError("sha256sum failed");
    const double sums_ms = ms_since(t0);

    t0 = Clock::now();
    const auto answer = pagefold::app::run_quarve(home.context(), {input.string(), std::nullopt, "preview", false});
    const double quarve_ms = ms_since(t0);
    // A run counts only with exit code 0 and a verified integrity check.
    if (!answer || answer->exit_code != 0 || !answer->integrity->verified) state.SkipWithError("run_quarve failed");

    // Manual time: the reported time is run_quarve's alone; engine and digest times appear only as
    // counters.
    state.SetIterationTime(quarve_ms / 1000);
    state.counters["engine_ms"] = engine_ms;
    state.counters["sha256sum_x2_ms"] = sums_ms;
    state.counters["quarve_ms"] = quarve_ms;
    quarve_total += quarve_ms;
    parts_total += engine_ms + sums_ms;
  }
  // Totals over the five iterations, e.g. 6000 ms of run_quarve against 5500 ms of parts gives
  // 1.09.
  state.counters["ratio"] = quarve_total / parts_total;
}
BENCHMARK(BM_run_quarve_preview_256MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_make_thumbnails_8x3000x2000(benchmark::State& state) {
  BenchHome home;
  const fs::path dir = home.root / "data/com.brassmoor.pagefold/preview-staging/exports/attachments";
  fs::create_directories(dir);
  pagefold::Image img;
  img.width = 3000;
  img.height = 2000;
  // Three samples per pixel: 3000 * 2000 * 3 = 18,000,000 bytes.
  img.samples8.resize(std::size_t{3000} * 2000 * 3);
  // A fixed seed makes the xorshift grain, and so the encoded file, the same on every run.
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < img.samples8.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::size_t px = i / 3;
    // A smooth photo-like gradient with a little grain.
    img.samples8[i] = static_cast<std::uint8_t>((px % 3000) / 12 + (px / 3000) / 16 + (x & 15) + (i % 3) * 20);
  }
  // Encoded once; all eight files carry the same bytes.
  const auto jpeg = pagefold::encode_jpeg(img, pagefold::JpegSettings{90, true, true});
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) {
    // i + 1 runs 1..8, so the names are always attachment-001 .. attachment-008.
    const fs::path p = dir / ("attachment-00" + std::to_string(i + 1) + ".jpg");
    pagefold::fixture::write_file(p, *jpeg);
    paths.push_back(p.string());
  }
  for (auto _ : state) {
    // The files sit under the context's app data folder, in preview-staging/exports/attachments.
    const auto thumbs = pagefold::app::make_thumbnails(home.context(), paths, 240);
    if (!thumbs || thumbs->size() != 8) state.SkipWithError("thumbnails failed");
    benchmark::DoNotOptimize(thumbs);
  }
}
// Nine repetitions of a single call each, so the aggregates (median among them) describe one call
// over all eight pictures.
BENCHMARK(BM_make_thumbnails_8x3000x2000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
