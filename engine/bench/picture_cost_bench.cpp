// Calibration of the run's picture budget: what one unit of it costs on every decode path.
//
// Every picture of the grid (libs/pictures/tests/picture_grid.hpp: for JPEG the cross product
// of coder, kind of scan, restart interval, components and sampling, data present or cut and
// end marker present or not; for PNG of colour type, bit depth, row filter, interlace and
// data whole or cut short; GIF palettes, interlace, transparency, frames and frame
// placement; BMP bit counts, row order, headers, bit-field masks and run lengths; shapes from
// tiny to very narrow; the bombs) goes through what a preview run does with it -- decode,
// reduce, encode -- under a run's budget, and the CPU time of that is divided by the units it
// was charged. Each cell is timed in two regimes: with its memory fresh from the kernel (each
// page faulted in and cleared on first touch, as the largest pictures' always is) and with
// it already touched (decoded once before, so that the allocator hands back pages it has
// used, as a run's smaller pictures get them). Each is printed with its ratio to the
// reference, a flat colour 4:2:0 baseline JPEG, timed in the same regime and rounds: where
// memory is cheap, paths that compute more than they write cost more a unit, so a path is
// charged for the worse of its two ratios. Then what only the budget's floor pays for, held
// against the floor's units at the reference's rate: whole preview runs of a dozen baseline
// JPEGs of the largest canvas, of the mixed bombs and of the scan bombs, and one picture of
// the largest canvas of each kind with a run's budget for it alone (made: it got its preview).
//
// --memory (bytes, 200 MB by default) sizes the square pictures; smaller runs faster, larger
// shows more of what fresh memory costs. --tsv writes each cell's CPU in both regimes with
// the work its build describes, for fitting rates.
//
// Release build, by hand, on a machine as quiet as can be had (ratios are taken within
// one run, cell by cell in turn, each the least of its rounds):
//   build/release/engine/bench/picture_cost_bench [--rounds=N] [--side=N] [--tall=N]
//       [--memory=BYTES] [--only=TEXT,TEXT] [--tsv=FILE] [--no-sections] [--sections-only]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "image_test_fixtures.hpp"
#include "outputs/preview_pictures.hpp"
#include "pagefold/options.hpp"
#include "pagefold/pictures/image.hpp"
#include "pagefold/run.hpp"
#include "picture_grid.hpp"
#include "section_builder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pagefold;
using namespace pagefold::testing_images;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Timed {
  double seconds = 1e30;  // the least of the rounds
  std::uint64_t units = 0;
  bool preview = false;
};

// Where a decode's memory comes from. Fresh: every large buffer straight from the kernel,
// each page faulted in and cleared on first touch, as the largest pictures' always are.
// Touched: pages the process has used before, as a run's smaller pictures get them back
// from the allocator; the cell is decoded once untimed first so that its memory is there.
enum class Regime { Fresh, Touched };

void set_regime(Regime regime) {
  if (regime == Regime::Fresh) {
    mallopt(M_MMAP_MAX, 1 << 16);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    malloc_trim(0);  // so that no large request is served from pages kept in the heap
  } else {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_TOP_PAD, 0);
  }
}

// One picture as a run handles it, with a run's budget for its bytes.
void time_once(const ByteVec& bytes, Timed& t) {
  WorkBudget budget(preview_work_budget(bytes.size()));
  const double before = thread_cpu_seconds();
  const auto preview = make_preview_picture(bytes, budget);
  const double seconds = thread_cpu_seconds() - before;
  t.seconds = std::min(t.seconds, seconds);
  t.units = budget.spent();
  t.preview = preview.has_value();
}

void time_in(Regime regime, const ByteVec& bytes, Timed& t) {
  set_regime(regime);
  if (regime == Regime::Touched) {
    Timed untimed;
    time_once(bytes, untimed);
  }
  time_once(bytes, t);
}

double ns_per_unit(const Timed& t) {
  return t.seconds * 1e9 / static_cast<double>(std::max<std::uint64_t>(t.units, 1));
}

// A whole preview run of a section that holds the given pictures and nothing else: CPU
// seconds, the least of 3, and the previews it wrote.
double run_section(const fs::path& dir, const std::vector<fixture::ByteVec>& pictures, std::size_t& previews) {
  const fs::path file = dir / "section.one";
  fixture::write_file(file, fixture::packaging_with({{"Pictures", "Pictures"}}, pictures));
  const fs::path out = dir / "out";
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(out);
    const double before = process_cpu_seconds();
    const std::vector<std::string> args = {"-f", file.string(), "--preview-only", "--export-dir", out.string()};
    const CapturedRun run = run_capturing(parse_args_from(args));
    if (run.exit_code != 0) std::printf("the preview run failed\n");
    best = std::min(best, process_cpu_seconds() - before);
  }
  previews = 0;
  if (fs::exists(out / "attachments")) {
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out / "attachments")) ++previews;
  }
  return best;
}

void print_section(const char* name, const std::vector<fixture::ByteVec>& pictures, double seconds,
                   std::size_t previews, const char* against, double their_seconds) {
  std::size_t bytes = 0;
  for (const auto& p : pictures) bytes += p.size();
  std::printf("%-58s %9.1f KiB %19s %2zu written %8.3f s", name, static_cast<double>(bytes) / 1024, "", previews,
              seconds);
  if (their_seconds > 0) std::printf("  %.2f times %s", seconds / their_seconds, against);
  std::printf("\n");
}

// The sections only the floor pays for: a dozen baseline JPEGs declaring the largest canvas,
// which the floor was set by; the mixed bombs, every kind of picture that declares the
// largest canvas over next to no data, 25 of each, in some 40 KB; and the scan bombs, JPEGs
// of many restarts, arithmetic decoding and refinement declaring canvases as large as the
// memory limit admits with no data, in a few KB. Each is held against the floor's units at
// the reference's rate (the fixed part of the bound), measured here in fresh memory.
void run_floor_sections(const fs::path& dir) {
  Timed reference;
  const ByteVec reference_bytes = jpeg_from_recipe({.width = 4096, .height = 4096});
  for (int round = 0; round < 3; ++round) time_in(Regime::Fresh, reference_bytes, reference);
  const double fixed_seconds = static_cast<double>(preview_work_budget(0)) * ns_per_unit(reference) * 1e-9;
  std::printf("%-58s %13s %21s %8.3f s  (%.2f ns a unit)\n", "the fixed part at the reference's rate", "", "",
              fixed_seconds, ns_per_unit(reference));
  const char* against = "the fixed part";
  std::vector<fixture::ByteVec> dozen(12, jpeg_from_recipe({.width = 20'000, .height = 4'473, .empty_scans = true}));
  std::size_t previews = 0;
  const double dozen_seconds = run_section(dir, dozen, previews);
  print_section("a dozen baseline jpegs 20000x4473, whole preview run", dozen, dozen_seconds, previews, against,
                fixed_seconds);
  std::vector<fixture::ByteVec> mixed;
  for (int i = 0; i < 25; ++i) {
    for (const auto& b : picture_bombs()) mixed.push_back(b.bytes);
  }
  const double mixed_seconds = run_section(dir, mixed, previews);
  print_section("mixed bombs (25 of each), whole preview run", mixed, mixed_seconds, previews, against, fixed_seconds);
  std::vector<fixture::ByteVec> scans;
  const auto add = [&](JpegRecipe r, ScanKind kind, bool one_each) {
    r.script = script_of(kind, r.components, one_each);
    r.restart_mcus = 1;
    r.empty_scans = true;
    scans.push_back(jpeg_from_recipe(r));
  };
  for (bool arithmetic : {false, true}) {
    const JpegRecipe grey{
        .width = 8192, .height = 8192, .components = 1, .stored = JCS_GRAYSCALE, .arithmetic = arithmetic};
    const JpegRecipe colour{
        .width = 4096, .height = 4096, .sampling = {{1, 1}, {1, 1}, {1, 1}}, .arithmetic = arithmetic};
    add(grey, ScanKind::DcRefinement, false);
    add(colour, ScanKind::DcRefinement, true);
    add(grey, ScanKind::AcFirst, false);
    add(colour, ScanKind::AcRefinementOfTheLast, true);
    add(JpegRecipe{.width = 8192, .height = 8192, .sampling = {{1, 1}, {1, 1}, {1, 1}}, .arithmetic = arithmetic},
        ScanKind::Sequential, false);
  }
  const double scans_seconds = run_section(dir, scans, previews);
  print_section("scan bombs (restarts, arithmetic, refinement), whole run", scans, scans_seconds, previews, against,
                fixed_seconds);
}

// One picture of the largest canvas the decode limits admit, as a run's only picture: its
// budget is the floor and its bytes' share.
std::vector<GridPicture> largest_canvases() {
  std::vector<GridPicture> s;
  auto jpeg = [&](std::string name, JpegRecipe recipe) {
    s.push_back({"jpeg " + std::move(name), ImageFormat::Jpeg, [recipe] { return jpeg_from_recipe(recipe); }, {}});
  };
  jpeg("grey 20000x13421, no data",
       {.width = 20'000, .height = 13'421, .components = 1, .stored = JCS_GRAYSCALE, .empty_scans = true});
  jpeg("ycc 4:2:0 20000x4473, no data", {.width = 20'000, .height = 4'473, .empty_scans = true});
  jpeg("cmyk 20000x3355, no data",
       {.width = 20'000, .height = 3'355, .components = 4, .stored = JCS_CMYK, .empty_scans = true});
  // The coefficients of every block count against the memory limit too.
  jpeg("progressive grey 20000x4400, no data", {.width = 20'000,
                                                .height = 4'400,
                                                .components = 1,
                                                .stored = JCS_GRAYSCALE,
                                                .progressive = true,
                                                .empty_scans = true});
  jpeg("progressive ycc 4:2:0 20000x2200, no data",
       {.width = 20'000, .height = 2'200, .progressive = true, .empty_scans = true});
  auto png = [&](std::string name, PngRecipe recipe) {
    s.push_back({"png " + std::move(name), ImageFormat::Png, [recipe] { return png_from_recipe(recipe); }, {}});
  };
  png("grey 1 14000x14000, interlaced", {.width = 14'000, .height = 14'000, .bit_depth = 1, .interlaced = true});
  png("grey 8 20000x13419", {.width = 20'000, .height = 13'419});
  png("grey 8 20000x13419, interlaced", {.width = 20'000, .height = 13'419, .interlaced = true});
  png("grey 8 20000x13419, paeth", {.width = 20'000, .height = 13'419, .filter = PNG_FILTER_PAETH});
  png("palette 8 with alpha 8190x8190, interlaced",
      {.width = 8190, .height = 8190, .color_type = PNG_COLOR_TYPE_PALETTE, .interlaced = true, .trns = true});
  png("rgba 16 5790x5790, interlaced",
      {.width = 5790, .height = 5790, .color_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16, .interlaced = true});
  s.push_back({"gif 8190x8190",
               ImageFormat::Gif,
               [] {
                 return gif_from_recipe({8190, 8190, {0, 0, 8190, 8190, false, -1, {}}});
               },
               {}});
  s.push_back({"gif 8190x8190, interlaced",
               ImageFormat::Gif,
               [] {
                 return gif_from_recipe({8190, 8190, {0, 0, 8190, 8190, true, -1, {}}});
               },
               {}});
  s.push_back({"bmp rle8 20000x4473",
               ImageFormat::Bmp,
               [] { return bmp_from_recipe({.width = 20'000, .height = 4'473, .bpp = 8, .compression = 1}); },
               {}});
  return s;
}

void run_largest(const GridPicture& p) {
  const ByteVec bytes = p.make();
  Timed t;
  for (int round = 0; round < 3; ++round) time_once(bytes, t);
  const double floor = static_cast<double>(preview_work_budget(0));
  std::printf("%-58s %9.1f KiB %12llu %6.2f %-8s %8.3f s\n", p.name.c_str(), static_cast<double>(bytes.size()) / 1024,
              static_cast<unsigned long long>(t.units), static_cast<double>(t.units) / floor,
              t.preview ? "made" : "REFUSED", t.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::uint32_t side = 8192;
  std::uint32_t tall = 20'000;
  double memory = 200'000'000;
  std::string tsv;
  std::string only;
  bool cells = true;
  bool sections = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name) { return std::string(arg.substr(name.size())); };
    if (arg.starts_with("--rounds=")) {
      rounds = std::stoi(value("--rounds="));
    } else if (arg.starts_with("--side=")) {
      side = static_cast<std::uint32_t>(std::stoul(value("--side=")));
    } else if (arg.starts_with("--tall=")) {
      tall = static_cast<std::uint32_t>(std::stoul(value("--tall=")));
    } else if (arg.starts_with("--only=")) {
      only = value("--only=");
    } else if (arg.starts_with("--tsv=")) {
      tsv = value("--tsv=");
    } else if (arg.starts_with("--memory=")) {
      memory = std::stod(value("--memory="));
    } else if (arg == "--no-sections") {
      sections = false;
    } else if (arg == "--sections-only") {
      cells = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds=N] [--side=N] [--tall=N] [--memory=BYTES] [--only=TEXT] [--no-sections] "
                   "[--sections-only]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf("load average at the start: %s\n", load_average().c_str());
  if (cells) {
    auto grid = picture_grid(side, tall, memory);
    const ByteVec reference = grid.front().make();
    const std::string reference_name = grid.front().name;
    if (!only.empty()) {
      // Cells whose name holds any of the comma-separated texts.
      std::erase_if(grid, [&](const GridPicture& p) {
        for (std::size_t at = 0; at <= only.size();) {
          const std::size_t comma = std::min(only.find(',', at), only.size());
          if (p.name.find(only.substr(at, comma - at)) != std::string::npos) return false;
          at = comma + 1;
        }
        return true;
      });
    }
    std::vector<ByteVec> bytes;
    for (const auto& p : grid) bytes.push_back(p.make());
    constexpr Regime kRegimes[] = {Regime::Fresh, Regime::Touched};
    Timed base[2];
    std::vector<std::array<Timed, 2>> timed(grid.size());
    for (int round = 0; round < rounds; ++round) {
      for (int r = 0; r < 2; ++r) time_in(kRegimes[r], reference, base[r]);
      for (std::size_t i = 0; i < grid.size(); ++i) {
        for (int r = 0; r < 2; ++r) time_in(kRegimes[r], bytes[i], timed[i][r]);
      }
    }
    const double base_ns[2] = {ns_per_unit(base[0]), ns_per_unit(base[1])};
    std::printf("\n%-66s %9s %11s %8s %6s %8s %6s\n", "cell", "KiB", "units", "fresh", "ratio", "touched", "ratio");
    double worst[2] = {0, 0};
    std::string worst_name[2];
    for (std::size_t i = 0; i < grid.size(); ++i) {
      double ratio[2];
      for (int r = 0; r < 2; ++r) {
        ratio[r] = ns_per_unit(timed[i][r]) / base_ns[r];
        if (ratio[r] > worst[r]) {
          worst[r] = ratio[r];
          worst_name[r] = grid[i].name;
        }
      }
      std::printf("%-66s %9.1f %11llu %8.2f %6.2f %8.2f %6.2f%s\n", grid[i].name.c_str(),
                  static_cast<double>(bytes[i].size()) / 1024, static_cast<unsigned long long>(timed[i][0].units),
                  ns_per_unit(timed[i][0]), ratio[0], ns_per_unit(timed[i][1]), ratio[1],
                  timed[i][0].preview ? "" : "  (no preview)");
    }
    if (!tsv.empty()) {
      // Every cell's CPU and the work its build describes, for fitting rates by hand.
      std::FILE* out = std::fopen(tsv.c_str(), "w");
      for (std::size_t i = 0; i < grid.size(); ++i) {
        const GridWork& w = grid[i].work;
        std::fprintf(out, "%s\t%zu\t%llu\t%.0f\t%.0f\t%llu\t%llu\t%llu\t%llu\t%llu\t%d\t%llu\t%llu\t%d\t%llu\n",
                     grid[i].name.c_str(), bytes[i].size(), static_cast<unsigned long long>(timed[i][0].units),
                     timed[i][0].seconds * 1e9, timed[i][1].seconds * 1e9, static_cast<unsigned long long>(w.pixels),
                     static_cast<unsigned long long>(w.bytes), static_cast<unsigned long long>(w.row_calls),
                     static_cast<unsigned long long>(w.scan_blocks), static_cast<unsigned long long>(w.output_blocks),
                     w.smoothed ? 1 : 0, static_cast<unsigned long long>(w.restarts),
                     static_cast<unsigned long long>(w.coefficients), w.output ? 1 : 0,
                     static_cast<unsigned long long>(w.kept_blocks));
      }
      std::fprintf(out, "reference\t%zu\t%llu\t%.0f\t%.0f\n", reference.size(),
                   static_cast<unsigned long long>(base[0].units), base[0].seconds * 1e9, base[1].seconds * 1e9);
      std::fclose(out);
    }
    std::printf("\nreference (%s): %.2f ns a unit fresh, %.2f touched\n", reference_name.c_str(), base_ns[0],
                base_ns[1]);
    std::printf("worst cell fresh: %s, %.2f times the reference\n", worst_name[0].c_str(), worst[0]);
    std::printf("worst cell touched: %s, %.2f times the reference\n", worst_name[1].c_str(), worst[1]);
  }
  // The floor's runs and pictures as the largest ones always decode: in fresh memory.
  set_regime(Regime::Fresh);
  if (sections) {
    const fs::path dir = fs::temp_directory_path() / ("pagefold-picture-cost-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("\n%-58s %13s %12s %6s %-8s %10s\n", "floor (least of 3)", "size", "units", "floor", "preview", "CPU");
    run_floor_sections(dir);
    for (const auto& p : largest_canvases()) run_largest(p);
    fs::remove_all(dir);
  }
  std::printf("\nload average at the end: %s\n", load_average().c_str());
  return 0;
}
