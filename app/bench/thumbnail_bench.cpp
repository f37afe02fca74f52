// One thumbnail of the page's largest edge from a 3000 x 2000 photo: decode, scale, encode.
#include <benchmark/benchmark.h>

#include "commands/thumbnails.hpp"
#include "image_test_fixtures.hpp"
#include "pagefold/pictures/image.hpp"

namespace {

using namespace pagefold;
using namespace pagefold::testing_images;

void BM_Thumbnail400FromJpeg3000x2000(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::make_thumbnail(jpeg_3000x2000(), ImageFormat::Jpeg, 400));
}

BENCHMARK(BM_Thumbnail400FromJpeg3000x2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
