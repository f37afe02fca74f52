// SHA-256 throughput on one 256 MiB buffer: the engine's digest as chosen at run time,
// its portable path, and OpenSSL's SHA-256 for comparison.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstddef>
#include <vector>

#include "run/sha256.hpp"

namespace {

// Built on the first call and shared by all three benchmarks, so the fill is never timed: 256 MiB
// from a xorshift32 generator with a fixed seed, giving every run the same pseudo-random bytes.
const std::vector<std::byte>& buffer() {
  static const std::vector<std::byte> data = [] {
    std::vector<std::byte> v(std::size_t{256} << 20);
    std::uint32_t x = 2463534242u;
    for (std::byte& b : v) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Each byte keeps the low 8 bits of the generator's state after one step.
      b = static_cast<std::byte>(x);
    }
    return v;
  }();
  return data;
}

void BM_digest(benchmark::State& state) {
  const auto& data = buffer();
  // Passing the digest to DoNotOptimize keeps the compiler from dropping a call whose result is
  // otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(pagefold::digest(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // The label records what has_sha_instructions reports, so results from machines with and without
  // SHA instructions can be told apart.
  state.SetLabel(pagefold::sha256_detail::has_sha_instructions() ? "SHA instructions" : "portable");
}

void BM_digest_portable(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(pagefold::sha256_detail::digest_portable(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_openssl_sha256(benchmark::State& state) {
  const auto& data = buffer();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    // One-shot OpenSSL digest into the same md buffer each pass.
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// A minimum of two seconds gives each benchmark several passes over the 256 MiB buffer.
BENCHMARK(BM_digest)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_digest_portable)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_openssl_sha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
