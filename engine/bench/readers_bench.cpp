// Reader throughput and peak memory on large synthetic sections. Built in CI, run by hand:
//   build/release/engine/bench/readers_bench
// Counters: bytes_per_second over the input; peak_extra_MiB is the most memory the parse held
// at once beyond its input (the block that large recovered files are copied into is mapped
// outside the heap and added in); attachments_MiB and text_MiB are what the result
// legitimately owns. The 512 MiB case also reports parse time over the time of one memcpy of the input
// into fresh memory, measured in the same iteration.
//
// The *_Run cases time a whole console-only run of the engine on the section written to a
// file, against `cp` of that file plus `cat` of the copy, timed in the same iteration:
// over_cp_cat is the run's time over theirs. peak_MiB is the run's highest heap use plus the
// input (the working copy's mapping, all of which a text-dense section touches), against
// limit_MiB = input + 64 MiB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

#include "pagefold/run.hpp"
#include "readers/read_section.hpp"
#include "readers/sections.hpp"
#include "section_builder.hpp"

// ---- allocation accounting --------------------------------------------------------------
namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p) {
  if (!p) return;
  const auto now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}
void* counted_alloc(std::size_t n, std::size_t align = 0) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void counted_free(void* p) {
  note_free(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_alloc(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace {

using namespace pagefold;
using namespace pagefold::fixture;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

// A paragraph of note text with some non-ASCII in it, as real pages have.
std::string paragraph(std::size_t i) {
  std::string s = "Meeting notes " + std::to_string(i) +
                  ": the quarterly figures look fine, caf\u00E9 budget approved \u2014 follow up with the team on "
                  "Thursday about the new schedule and the \u201Cshared drive\u201D clean-up.";
  return s;
}

// Revision store of about `target` bytes: object group lists of 1,000 text declarations each,
// reached through the root, an object space manifest list and a revision manifest list.
ByteVec text_revision_store(std::size_t target) {
  RevisionStore store;
  store.bytes().reserve(target + target / 8);
  std::vector<ByteVec> group_refs;
  std::size_t n = 0;
  while (store.bytes().size() < target) {
    ByteVec nodes;
    for (int k = 0; k < 1000; ++k, ++n) {
      const Ref obj = store.append(
          view(text_object(paragraph(n), n % 50 == 0 ? std::optional<std::string_view>("Page") : std::nullopt)));
      put(nodes, view(object_declaration(node::kObjectDeclaration2RefCount, obj)));
    }
    group_refs.push_back(list_reference(node::kObjectGroupListReference, store.add_fragment_bytes(view(nodes))));
  }
  const Ref revision = store.add_fragment(group_refs);
  const Ref space = store.add_fragment({list_reference(node::kRevisionManifestListReference, revision)});
  store.set_root(store.add_fragment({list_reference(node::kObjectSpaceManifestListReference, space)}));
  return store.finish();
}

// Packaging of about `target` bytes: data elements of 1,000 declarations alternating
// partition 4 (no text) and partition 1 (text), as the real files lay them out.
ByteVec text_packaging(std::size_t target) {
  Packaging p;
  p.bytes().reserve(target + target / 8);
  p.begin_package();
  std::size_t n = 0;
  const ByteVec other = bytes_of({0x00, 0x00, 0x09, 0x01, 0x02, 0x03, 0x04});
  while (p.bytes().size() < target) {
    p.begin_data_element().begin_declarations();
    for (int k = 0; k < 1000; ++k) p.declare(k % 2 ? 1 : 4);
    p.end().begin_group_data();
    for (int k = 0; k < 1000; ++k, ++n) {
      if (k % 2 == 0) {
        p.object(stream::kObjectData, view(other));
        continue;
      }
      p.object_data(
          view(text_object(paragraph(n), n % 50 == 1 ? std::optional<std::string_view>("Page") : std::nullopt)));
    }
    p.end().end();
  }
  p.end();
  return p.finish();
}

// Packaging of `total` bytes of recognised blobs (pictures and audio of 4 MiB), each in its
// own data element, plus one page of text.
ByteVec blob_packaging(std::size_t total) {
  constexpr std::size_t kBlob = 4u << 20;
  const char* kinds[] = {"PNG", "JPEG", "WAV", "ZIP/Office"};
  Packaging p;
  p.bytes().reserve(total + (1u << 20));
  p.begin_package().begin_data_element().declare(1).object_data(view(text_object("Holiday pictures", "Photos"))).end();
  for (std::size_t i = 0; i < total / kBlob; ++i) {
    p.begin_data_element().blob(view(signature_blob(kinds[i % 4], kBlob))).end();
  }
  p.end();
  return p.finish();
}

// A revision store that spends the whole 5,000,000-node budget: 5,100 object group lists of
// 1,000 declarations, one in a hundred with a small text, the rest without data.
ByteVec budget_revision_store() {
  RevisionStore store;
  store.bytes().reserve(160u << 20);
  const Ref text = store.append(view(text_object("x")));
  const ByteVec counted = object_declaration(node::kObjectDeclaration2RefCount, kNilRef);
  const ByteVec texted = object_declaration(node::kObjectDeclaration2RefCount, text);
  ByteVec nodes;
  for (int k = 0; k < 1000; ++k) put(nodes, view(k % 100 == 0 ? texted : counted));
  std::vector<ByteVec> refs;
  for (int l = 0; l < 5100; ++l)
    refs.push_back(list_reference(node::kObjectGroupListReference, store.add_fragment_bytes(view(nodes))));
  store.set_root(store.add_fragment(refs));
  return store.finish();
}

struct Measured {
  std::size_t text_bytes = 0;
  std::size_t attachment_bytes = 0;
  std::size_t objects = 0;
};

Measured sizes(const ParsedSection& s) {
  Measured m;
  for (const auto& t : s.text_objects) m.text_bytes += t.text.size() + (t.title ? t.title->size() : 0);
  for (const auto& a : s.attachments) m.attachment_bytes += a.bytes.size();
  m.objects = s.text_objects.size();
  return m;
}

void run_parse(benchmark::State& state, const ByteVec& input) {
  Measured m;
  std::int64_t peak_extra = 0;
  for (auto _ : state) {
    const auto base = g_live.load();
    g_peak.store(base);
    auto r = parse_auto(view(input));
    peak_extra = std::max<std::int64_t>(peak_extra, g_peak.load() - base);
    if (!r) state.SkipWithError("parse failed");
    state.PauseTiming();
    m = sizes(*r);
    r = ParseResult{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["input_MiB"] = input.size() / kMiB;
  state.counters["peak_extra_MiB"] = peak_extra / kMiB;
  state.counters["attachments_MiB"] = m.attachment_bytes / kMiB;
  state.counters["text_MiB"] = m.text_bytes / kMiB;
  state.counters["text_objects"] = static_cast<double>(m.objects);
  // What the parse held beyond its input and what it hands back, over the input size.
  state.counters["overhead_pct"] =
      100.0 * (static_cast<double>(peak_extra) - m.attachment_bytes - m.text_bytes) / input.size();
}

// Built once and shared by the parse and the whole-run benchmarks.
const ByteVec& text_store_64() {
  static const ByteVec input = text_revision_store(64u << 20);
  return input;
}

const ByteVec& text_packaging_64() {
  static const ByteVec input = text_packaging(64u << 20);
  return input;
}

void BM_TextRevisionStore64MiB(benchmark::State& state) { run_parse(state, text_store_64()); }

void BM_TextPackaging64MiB(benchmark::State& state) { run_parse(state, text_packaging_64()); }

void BM_NodeBudgetRevisionStore(benchmark::State& state) {
  static const ByteVec input = budget_revision_store();
  run_parse(state, input);
}

void BM_BlobPackaging512MiB(benchmark::State& state) {
  static const ByteVec input = blob_packaging(512u << 20);
  double parse_s = 0, memcpy_s = 0;
  std::int64_t peak_extra = 0;
  Measured m;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::unique_ptr<std::byte[]> copy(new std::byte[input.size()]);
    std::memcpy(copy.get(), input.data(), input.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
    const double one_memcpy = std::chrono::duration<double>(Clock::now() - t0).count();
    copy.reset();

    const auto base = g_live.load();
    g_peak.store(base);
    t0 = Clock::now();
    auto r = parse_auto(view(input));
    benchmark::DoNotOptimize(r);
    const double one_parse = std::chrono::duration<double>(Clock::now() - t0).count();
    m = sizes(*r);
    // The copies of large recovered files share one block mapped outside the heap; it is
    // held from the copy pass on, so at the parse's peak too.
    const auto held = g_peak.load() - base + static_cast<std::int64_t>(m.attachment_bytes);
    peak_extra = std::max<std::int64_t>(peak_extra, held);
    r = ParseResult{};

    state.SetIterationTime(one_parse);
    parse_s += one_parse;
    memcpy_s += one_memcpy;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["input_MiB"] = input.size() / kMiB;
  state.counters["memcpy_ms"] = 1000 * memcpy_s / state.iterations();
  state.counters["parse_over_memcpy"] = parse_s / memcpy_s;
  state.counters["peak_extra_MiB"] = peak_extra / kMiB;
  state.counters["attachments_MiB"] = m.attachment_bytes / kMiB;
  state.counters["overhead_pct"] =
      100.0 * (static_cast<double>(peak_extra) - m.attachment_bytes - m.text_bytes) / input.size();
}

// The section as a file of its own in a fresh folder, with room beside it for cp's copy.
class SectionFile {
 public:
  explicit SectionFile(const ByteVec& input) {
    std::string dir = (std::filesystem::temp_directory_path() / "readers_bench_XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ / "section.one";
    write_file(path_, view(input));
  }
  SectionFile(const SectionFile&) = delete;
  SectionFile& operator=(const SectionFile&) = delete;
  ~SectionFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  // `cp` of the file and `cat` of the copy, as one shell command; seconds.
  double cp_cat() const {
    const std::filesystem::path copy = dir_ / "copy.one";
    const std::string cmd =
        "cp '" + path_.string() + "' '" + copy.string() + "' && cat '" + copy.string() + "' >/dev/null";
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cp + cat failed");
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::filesystem::remove(copy);
    return s;
  }

 private:
  std::filesystem::path dir_, path_;
};

// Swallows the console texts of a run.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void run_whole(benchmark::State& state, const ByteVec& input) {
  const SectionFile file(input);
  NullBuffer sink;
  std::ostream out(&sink), err(&sink);
  double run_s = 0, cp_cat_s = 0;
  std::int64_t peak_heap = 0;
  for (auto _ : state) {
    cp_cat_s += file.cp_cat();
    const auto base = g_live.load();
    g_peak.store(base);
    const auto t0 = Clock::now();
    Config config;
    config.file_path = file.path().string();
    const int code = run_with_config_writing(std::move(config), out, err);
    const double one = std::chrono::duration<double>(Clock::now() - t0).count();
    if (code != 0) state.SkipWithError("the run failed");
    peak_heap = std::max<std::int64_t>(peak_heap, g_peak.load() - base);
    state.SetIterationTime(one);
    run_s += one;
  }
  const double input_mib = input.size() / kMiB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["input_MiB"] = input_mib;
  state.counters["over_cp_cat"] = run_s / cp_cat_s;
  state.counters["cp_cat_ms"] = 1000 * cp_cat_s / state.iterations();
  state.counters["peak_MiB"] = input_mib + peak_heap / kMiB;
  state.counters["limit_MiB"] = input_mib + 64;
}

void BM_TextRevisionStore64MiB_Run(benchmark::State& state) { run_whole(state, text_store_64()); }

void BM_TextPackaging64MiB_Run(benchmark::State& state) { run_whole(state, text_packaging_64()); }

BENCHMARK(BM_BlobPackaging512MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TextRevisionStore64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPackaging64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeBudgetRevisionStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRevisionStore64MiB_Run)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TextPackaging64MiB_Run)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
