// The never-overwrite writer against the plain open/write/fsync/rename it is built on.
// Files go to $PAGEFOLD_BENCH_DIR, else the system's temporary directory; the "ratio"
// counter is the writer's time over the plain way's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "outputs/writer.hpp"

namespace {

namespace fs = std::filesystem;

// Setting PAGEFOLD_BENCH_DIR points the files at a chosen disk; when it is unset, the system's
// temporary directory is used.
fs::path bench_root() {
  const char* dir = std::getenv("PAGEFOLD_BENCH_DIR");
  return dir ? fs::path(dir) : fs::temp_directory_path();
}

// mkdtemp creates the directory and rewrites the XXXXXX in tmpl in place, so each call gives a
// new, empty folder.
fs::path fresh_folder() {
  std::string tmpl = (bench_root() / "pagefold-writer-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// What the writer is measured against: one exclusive temporary, write, fsync, rename.
void plain_write(const fs::path& path, std::span<const std::byte> content) {
  fs::path temp = path;
  temp += ".tmp";
  // O_EXCL makes the open fail if the .tmp name already exists, so every target path must be
  // fresh.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("open failed");
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop resumes at done; a return of 0 counts as
  // failure, so the loop cannot spin.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  // The fsync comes before the rename, so the data is on disk before the final name points at it.
  if (::fsync(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("sync failed");
  ::close(fd);
}

// A false return from the writer throws, so a failure stops the benchmark instead of timing no
// work.
void pagefold_write(const fs::path& path, std::span<const std::byte> content) {
  if (!pagefold::write_beside_never_over(path, content, false)) throw std::runtime_error("writer failed");
}

using Clock = std::chrono::steady_clock;

// Wall time on the steady clock around one call of f.
template <class F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The two ways take turns in short slices, so the disk's other traffic falls on both alike;
// each way fills its own folder. The counters give each way's total and writer / plain.
void report(benchmark::State& state, double plain, double writer) {
  // Overwritten on each iteration; with one iteration they hold that run's totals. For example,
  // plain 2.0 s and writer 3.0 s give a ratio of 1.5.
  state.counters["plain_s"] = plain;
  state.counters["writer_s"] = writer;
  state.counters["ratio"] = writer / plain;
}

void BM_TenThousandSmallFiles(benchmark::State& state) {
  // 10,000 files in slices of 250 make 40 slices, each writing 250 files of 4 KiB per way.
  constexpr int kFiles = 10'000, kSlice = 250;
  const std::vector<std::byte> content(4096, std::byte{0x5A});
  for (auto _ : state) {
    const fs::path plain_dir = fresh_folder(), writer_dir = fresh_folder();
    double plain = 0, writer = 0;
    for (int first = 0; first < kFiles; first += kSlice) {
      // The generic write parameter accepts either plain_write or pagefold_write; first is
      // captured by reference, so each slice covers the current range.
      const auto slice = [&](auto write, const fs::path& dir) {
        return seconds([&] {
          for (int i = first; i < first + kSlice; ++i) write(dir / ("file-" + std::to_string(i) + ".bin"), content);
        });
      };
      // Even slices run plain first and odd slices run the writer first, so neither way always
      // gets the disk straight after the other.
      if ((first / kSlice) % 2 == 0) {
        plain += slice(plain_write, plain_dir);
        writer += slice(pagefold_write, writer_dir);
      } else {
        writer += slice(pagefold_write, writer_dir);
        plain += slice(plain_write, plain_dir);
      }
    }
    // The manual time is both ways together; the comparison lives in the counters.
    state.SetIterationTime(plain + writer);
    report(state, plain, writer);
    fs::remove_all(plain_dir);
    fs::remove_all(writer_dir);
  }
}

void BM_OneGiBFile(benchmark::State& state) {
  // Static, so the 1 GiB buffer is built once and is not timed.
  static const std::vector<std::byte> content(std::size_t{1} << 30, std::byte{0xA5});
  constexpr int kPairs = 4;
  for (auto _ : state) {
    double plain = 0, writer = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
      // Each pair gets fresh folders, and they are removed at the end of the pair, so at most two
      // 1 GiB files exist at once.
      const fs::path plain_dir = fresh_folder(), writer_dir = fresh_folder();
      const auto run_plain = [&] { plain += seconds([&] { plain_write(plain_dir / "big.bin", content); }); };
      const auto run_writer = [&] { writer += seconds([&] { pagefold_write(writer_dir / "big.bin", content); }); };
      if (pair % 2 == 0) {
        run_plain();
        run_writer();
      } else {
        run_writer();
        run_plain();
      }
      fs::remove_all(plain_dir);
      fs::remove_all(writer_dir);
    }
    state.SetIterationTime(plain + writer);
    report(state, plain, writer);
  }
}

// One iteration, because each one already makes many alternating turns.
BENCHMARK(BM_TenThousandSmallFiles)
    ->Name("ten_thousand_4k_files")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_OneGiBFile)->Name("one_gib_file")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
