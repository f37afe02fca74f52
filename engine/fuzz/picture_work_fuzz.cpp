// libFuzzer target for the picture budget's promise: no decode costs more CPU for each unit
// it is charged than twice what the reference picture's unit costs on this machine, so a
// hostile picture cannot buy more work than the budget it spends. Built without the
// sanitizers (they slow this project's own code far more than the libraries it calls), so
// that what is timed is what a run does.
//
// The reference, a flat colour 4:2:0 baseline JPEG, is timed at start in both memory
// regimes a run decodes in: fresh from the kernel (each page faulted in on first touch, as
// the largest pictures always are) and already touched (the allocator handing back pages
// that earlier pictures used). Each input is reduced as a preview is, under the preview's
// limits scaled down and a budget, as a picture of the kind its bytes claim and as edits to
// a picture of the calibration grid (its first two bytes pick the picture, then (offset,
// value) triples, a last odd byte cutting it short). Every decode charged at least
// kLeastUnits, far above what the timer's noise could swing, is timed in both regimes and
// held to twice the reference's cost of a unit in the same regime: the least of three tries,
// against the reference timed again before a finding is reported, so that a host whose page
// faults grew slower since the start raises no false alarm.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"
#include "picture_grid.hpp"

namespace {

using namespace pagefold;
using namespace pagefold::testing_images;

constexpr DecodeLimits kLimits{4096, 4096, std::uint64_t{64} << 20};
constexpr std::uint64_t kBudget = std::uint64_t{1} << 25;
constexpr std::uint64_t kLeastUnits = 1'000'000;
constexpr double kMostTimesTheReference = 2;
constexpr std::uint32_t kPreviewEdge = 240;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum Regime { kFresh, kTouched };
constexpr const char* kRegimeNames[] = {"fresh", "touched"};

// Fresh: every large buffer mapped anew, the heap's free pages handed back first. Touched:
// nothing mapped or handed back, so that a decode run again finds its pages in the heap.
void set_regime(Regime regime) {
  if (regime == kFresh) {
    mallopt(M_MMAP_MAX, 1 << 16);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    malloc_trim(0);
  } else {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
  }
}

struct Timed {
  double seconds = 0;
  std::uint64_t units = 0;
};

Timed reduce_timed(std::span<const std::byte> bytes, ImageFormat format) {
  WorkBudget budget(kBudget);
  DecodeLimits limits = kLimits;
  limits.budget = &budget;
  const double before = thread_cpu_seconds();
  (void)decode_reduced(bytes, format, limits, kPreviewEdge);
  return {thread_cpu_seconds() - before, budget.spent()};
}

// The picture in the regime, the least CPU of `tries`; in touched memory each try follows
// a decode of the same picture.
Timed least_of(std::span<const std::byte> bytes, ImageFormat format, Regime regime, int tries) {
  Timed best{1e30, 0};
  for (int i = 0; i < tries; ++i) {
    set_regime(regime);
    if (regime == kTouched) (void)reduce_timed(bytes, format);
    const Timed t = reduce_timed(bytes, format);
    if (t.seconds < best.seconds) best = t;
  }
  return best;
}

const ByteVec& reference() {
  static const ByteVec bytes = jpeg_from_recipe({.width = 2048, .height = 2048});
  return bytes;
}

double reference_seconds_per_unit(Regime regime) {
  const Timed t = least_of(reference(), ImageFormat::Jpeg, regime, 5);
  return t.seconds / static_cast<double>(t.units);
}

// The reference's CPU a unit in each regime, as measured at start.
const double* reference_at_start() {
  static const auto measured = [] {
    std::array<double, 2> per_unit{};
    for (Regime r : {kFresh, kTouched}) {
      per_unit[r] = reference_seconds_per_unit(r);
      std::fprintf(stderr, "picture work: the reference costs %.2f ns a unit in %s memory\n", per_unit[r] * 1e9,
                   kRegimeNames[r]);
    }
    return per_unit;
  }();
  return measured.data();
}

// With PAGEFOLD_PICTURE_WORK_LOG naming a file, each process appends every new worst ratio
// it concludes (the least of the tries it made) there, so that a campaign's worst is known
// even in libFuzzer's fork mode.
void note_ratio(double ratio, Regime regime, const std::string& what) {
  static double worst = 0;
  static const char* log = std::getenv("PAGEFOLD_PICTURE_WORK_LOG");
  if (log == nullptr || ratio <= worst) return;
  worst = ratio;
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%.3f %s %s\n", ratio, kRegimeNames[regime], what.c_str());
    std::fclose(f);
  }
}

void check_work(std::span<const std::byte> bytes, ImageFormat format, const std::string& what) {
  const double* reference = reference_at_start();
  for (Regime r : {kFresh, kTouched}) {
    Timed t = least_of(bytes, format, r, 1);
    if (t.units < kLeastUnits) return;
    const auto most = [&](double per_unit) { return kMostTimesTheReference * per_unit * static_cast<double>(t.units); };
    const auto ratio = [&] { return t.seconds / static_cast<double>(t.units) / reference[r]; };
    if (t.seconds <= most(reference[r])) {
      note_ratio(ratio(), r, what);
      continue;
    }
    t = least_of(bytes, format, r, 3);  // not a passing disturbance
    note_ratio(ratio(), r, what);
    if (t.seconds <= most(reference[r])) continue;
    // Nor the machine grown slower since the start, which page faults on a shared host do.
    const double now = reference_seconds_per_unit(r);
    if (t.seconds <= most(now)) continue;
    std::fprintf(stderr,
                 "picture work costs more than it is charged (%s): %.3f s of CPU for %llu units in %s memory, "
                 "%.2f ns a unit, %.2f times the reference's %.2f (%.2f at start)\n",
                 what.c_str(), t.seconds, static_cast<unsigned long long>(t.units), kRegimeNames[r],
                 t.seconds * 1e9 / static_cast<double>(t.units), t.seconds / static_cast<double>(t.units) / now,
                 now * 1e9, reference[r] * 1e9);
    std::abort();
  }
}

// Pictures of every path the calibration covers, made when first picked: large enough that
// their decodes are timed, small enough for many inputs a second.
const ByteVec& seed(std::size_t pick, ImageFormat& format, std::string& name) {
  static const std::vector<GridPicture> grid = picture_grid(1024, 4096, 4'000'000);
  static std::vector<std::optional<ByteVec>> made(grid.size());
  const std::size_t i = pick % grid.size();
  if (!made[i]) made[i] = grid[i].make();
  format = grid[i].format;
  name = grid[i].name;
  return *made[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  if (const auto format = guess_image_format(bytes)) check_work(bytes, *format, "the input itself");
  if (size < 2) return 0;
  ImageFormat format{};
  std::string name;
  ByteVec edited = seed(std::size_t{data[0]} | std::size_t{data[1]} << 8, format, name);
  std::size_t i = 2;
  for (; i + 3 <= size; i += 3) {
    const std::size_t at = (std::size_t{data[i]} | std::size_t{data[i + 1]} << 8) % edited.size();
    edited[at] = std::byte{data[i + 2]};
  }
  if (i < size && (data[i] & 1) != 0) edited.resize(edited.size() * (data[i] | 1u) / 256);
  check_work(edited, format, "an edit of \"" + name + "\"");
  return 0;
}
