// The outputs hold one file's content at a time, whatever its text makes of it: every
// allocation of this test program is counted, and the output steps may take no more than
// the largest file they write beyond what the run already held.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/export_steps.hpp"

namespace {

// Bytes held now and the highest value reached since it was last reset, both counted in usable
// size, which can exceed the size asked for.
std::atomic<std::size_t> g_live{0}, g_peak{0};

// Throws on a failed allocation as the default `new` does. The compare-exchange loop raises the
// peak only upward and retries if another thread moved it meanwhile.
void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = g_live.fetch_add(::malloc_usable_size(p)) + ::malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

// Subtracts the usable size read before freeing, the same measure `counted` added, so `g_live`
// returns to its start after each pair.
void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(::malloc_usable_size(p));
  std::free(p);
}

}  // namespace

// A zero-byte request is raised to 1 so `new` still returns a distinct pointer.
void* operator new(std::size_t n) { return counted(std::malloc(std::max<std::size_t>(n, 1))); }
void* operator new[](std::size_t n) { return counted(std::malloc(std::max<std::size_t>(n, 1))); }
void* operator new(std::size_t n, std::align_val_t a) {
  const auto align = static_cast<std::size_t>(a);
  // `aligned_alloc` wants a size that is a multiple of the alignment. For example, 10 bytes at
  // alignment 64 round up to 64.
  return counted(std::aligned_alloc(align, (std::max<std::size_t>(n, 1) + align - 1) / align * align));
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
// Sized forms ignore the size given and subtract the usable size, keeping them equal to what
// `counted` added.
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace pagefold {
namespace {

namespace fs = std::filesystem;

// Room for what an export keeps besides its files: paths, the registry, the console lines.
constexpr std::size_t kBookkeeping = std::size_t{1} << 20;

// One test input: `c` repeated as text, split evenly over `pages` pages.
struct Family {
  const char* name;
  char c;
  std::size_t pages;
  std::size_t text_bytes;
};

TEST(OutputMemory, AnExportTakesNoMoreThanItsLargestFileWhateverItsTextEscapesTo) {
  // Each case is 4 MiB of a single character that the outputs escape. If an escaped copy of a
  // whole file were held in memory, it would exceed the bound.
  const Family families[] = {
      {"one page of double quotes", '"', 1, 4 << 20},
      {"one page of ampersands", '&', 1, 4 << 20},
      {"one page of less-than signs", '<', 1, 4 << 20},
      {"one page of apostrophes", '\'', 1, 4 << 20},
      {"many small pages of double quotes", '"', 2000, 4 << 20},
  };
  for (const Family& family : families) {
    for (const bool preview : {false, true}) {
      SCOPED_TRACE(std::string(family.name) + (preview ? ", preview" : ", full export"));
      // Memory-backed when the machine has it: what is measured is the process's own memory.
      const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      std::string tmpl = (base / "pagefold-memory-XXXXXX").string();
      // `mkdtemp` replaces the X's in place, so it is given the string's own buffer.
      ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
      const fs::path dir = tmpl;

      RecoveryReport report;
      report.source_path = "Section.one";
      report.page_count = family.pages;
      for (std::size_t i = 0; i < family.pages; ++i) {
        report.pages.push_back(
            {i + 1, std::string(120, family.c), std::string(family.text_bytes / family.pages, family.c), false});
      }
      Config config;
      config.export_dir = (dir / "out").string();
      config.report_path = (dir / "report.json").string();
      // The text output is set only for the full export.
      if (!preview) config.text_path = (dir / "notes.txt").string();
      config.preview_only = preview;
      std::vector<RecoveredAttachment> attachments;
      std::ostringstream out, err;
      RunOutputs outputs;

      const std::size_t held = g_live.load();
      // Resetting the peak to what is held now makes `taken` the rise during `finish_run` alone.
      g_peak.store(held);
      const int code = finish_run(config, report, attachments, out, err, outputs);
      const std::size_t taken = g_peak.load() - held;

      EXPECT_EQ(code, 0) << out.str() << err.str();
      std::uintmax_t largest = 0;
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
      }
      // Ensures the bound below is measured against files that really contain the text.
      EXPECT_GE(largest, family.text_bytes) << "the outputs hold the text";
      EXPECT_LE(taken, largest + kBookkeeping) << "largest file " << largest;
      fs::remove_all(dir);
    }
  }
}

}  // namespace
}  // namespace pagefold
