// Lookup of embedded page files: every request decompresses its file afresh.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "app_context.hpp"

namespace {

// max_element keeps the first entry of largest compressed size; the dereference needs a non-empty
// file list.
const sill::EmbeddedFile& largest() {
  return *std::ranges::max_element(pagefold::app::kEmbeddedAssets.files, {},
                                   [](const sill::EmbeddedFile& f) { return f.brotli.size(); });
}

void BM_LookupLargestAsset(benchmark::State& state) {
  const auto& file = largest();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = pagefold::app::kEmbeddedAssets.get(file.key);
    // A lookup that answers nothing records size 0, which also zeroes the byte rate.
    size = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(file.key) + ", " + std::to_string(file.brotli.size()) + " -> " + std::to_string(size) +
                 " bytes");
  // Bytes processed is iterations times the decompressed size of the last lookup.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LookupLargestAsset)->Unit(benchmark::kMicrosecond);

void BM_LookupMissingKey(benchmark::State& state) {
  // Measures only the miss path, with no decompression.
  for (auto _ : state) benchmark::DoNotOptimize(pagefold::app::kEmbeddedAssets.get("/assets/missing.js"));
}
BENCHMARK(BM_LookupMissingKey);

}  // namespace

BENCHMARK_MAIN();
