// The never-overwrite writer against the plain open/write/fsync/rename it is built on.
// Files go to $PAGEFOLD_BENCH_DIR, else the system's temporary directory. Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=N to compare fairly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_root() {
  const char* dir = std::getenv("PAGEFOLD_BENCH_DIR");
  return dir ? fs::path(dir) : fs::temp_directory_path();
}

fs::path fresh_folder() {
  std::string tmpl = (bench_root() / "pagefold-writer-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// What the writer is measured against: one exclusive temporary, write, fsync, rename.
void plain_write(const fs::path& path, std::span<const std::byte> content) {
  fs::path temp = path;
  temp += ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("open failed");
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("sync failed");
  ::close(fd);
}

void pagefold_write(const fs::path& path, std::span<const std::byte> content) {
  if (!pagefold::write_beside_never_over(path, content, false)) throw std::runtime_error("writer failed");
}

template <void (*Write)(const fs::path&, std::span<const std::byte>)>
void BM_TenThousandSmallFiles(benchmark::State& state) {
  const std::vector<std::byte> content(4096, std::byte{0x5A});
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fresh_folder();
    state.ResumeTiming();
    for (int i = 0; i < 10'000; ++i) Write(folder / ("file-" + std::to_string(i) + ".bin"), content);
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000 * 4096);
}

template <void (*Write)(const fs::path&, std::span<const std::byte>)>
void BM_OneGiBFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    static const std::vector<std::byte> content(std::size_t{1} << 30, std::byte{0xA5});
    const fs::path folder = fresh_folder();
    state.ResumeTiming();
    Write(folder / "big.bin", content);
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 30);
}

BENCHMARK(BM_TenThousandSmallFiles<plain_write>)->Name("small_files/plain")->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();
BENCHMARK(BM_TenThousandSmallFiles<pagefold_write>)->Name("small_files/writer")->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();
BENCHMARK(BM_OneGiBFile<plain_write>)->Name("one_gib/plain")->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();
BENCHMARK(BM_OneGiBFile<pagefold_write>)->Name("one_gib/writer")->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
