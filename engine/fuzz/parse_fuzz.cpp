// libFuzzer entry over the readers' single entry point, the pages and the report. Besides
// not crashing, the answer must keep the record rules the run driver relies on, and what a
// run makes of any input must stay within a linear bound of its size: the memory it holds
// at once, its pages, and the size of its outputs. A bound that does not hold ends the run
// with a sentence saying which and by how much.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "outputs/report_json.hpp"
#include "outputs/text_export.hpp"
#include "pagefold/text/unicode.hpp"
#include "readers/read_section.hpp"
#include "readers/sections.hpp"
#include "run/pages.hpp"
#include "run/report.hpp"

// ---- a counting allocator ----------------------------------------------------------------
// Every allocation is counted through the sanitizer's allocation hooks, which see operator
// new and malloc alike, C code's included. (Replacing operator new here would put a second
// allocator beside the sanitizer's, which libFuzzer's own allocations still reach.)
namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void add(std::int64_t bytes) {
  const std::int64_t now = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void on_malloc(const volatile void* p, std::size_t) {
  add(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}

void on_free(const volatile void* p) {
  if (__sanitizer_get_ownership(const_cast<const void*>(p))) {
    add(-static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
  }
}

// ---- the bounds ----------------------------------------------------------------------------
// What a run may make of a byte of input, and of each page, attachment and catalogue entry
// it yields (each needs a few bytes of input, and a section yields at most 100,000 of
// each), with room to spare:
// - page text: the readers spend at most twice the file's size in property-set bytes
//   (declarations may repeat one object) and extended ASCII doubles in UTF-8, so the text
//   objects hold at most 4 bytes a byte; an address written out takes up to 3 bytes for
//   each of its own (a line separator: 9 for 3), and a title's whole form may open its
//   page's text as well: at most 24 bytes a byte.
// - the report: its text escaped at most twice over (\" \\ \t \n; other controls are gone
//   by then), and each item's keys, numbers and fixed texts.
// - the plain-text notes: the page text and each page's heading and rule.
// - the HTML notebook, not built here: each page file holds its title twice and its text,
//   escaped at most 6 times over (&quot;), in a fixed frame, and the index a line for each
//   page, so at most 6 times the notes and 1 KiB a page.
// - memory: the text objects while the pages are made (4 bytes a byte, twice over in
//   chunks still filling), a bit for each 8-byte block and declaration, the recovered
//   files, the report (no more than its document) and the output being built, whose
//   string may hold its old and new buffer at once while it grows: 4 times the largest;
//   and each item's records.
constexpr std::uint64_t kPageTextPerByte = 24;
constexpr std::uint64_t kJsonPerByte = 2 * kPageTextPerByte;
constexpr std::uint64_t kJsonPerItem = 512;
constexpr std::uint64_t kNotesPerByte = kPageTextPerByte;
constexpr std::uint64_t kNotesPerPage = 64;
constexpr std::uint64_t kHtmlPerPage = 1024;
constexpr std::uint64_t kHeapPerByte = 8;
constexpr std::uint64_t kHeapPerPage = 256;         // its record and vector slack
constexpr std::uint64_t kHeapPerAttachment = 2048;  // its records, name, digest and copy's place
constexpr std::uint64_t kHeapPerEntry = 256;        // a catalogue entry's records
constexpr std::uint64_t kFixed = 256 * 1024;        // the limitation sentences, first chunks, frames

[[noreturn]] void out_of_bound(const char* what, std::uint64_t got, std::uint64_t limit, std::size_t size) {
  std::fprintf(stderr, "parse_fuzz: %s takes %llu bytes for %zu bytes of input, over its bound of %llu\n", what,
               static_cast<unsigned long long>(got), size, static_cast<unsigned long long>(limit));
  std::abort();
}

void bound(const char* what, std::uint64_t got, std::uint64_t limit, std::size_t size) {
  if (got > limit) out_of_bound(what, got, limit, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const std::int64_t base = g_live.load();
  g_peak.store(base);
  std::uint64_t attachments = 0, largest = 0, heap_per_items = 0;
  {
    auto r = pagefold::parse_auto(bytes);
    if (!r) return 0;
    for (const auto& t : r->text_objects) {
      if (t.title ? pagefold::is_blank(*t.title) : pagefold::is_blank(t.text)) std::abort();
      if (r->is_packaging && t.read_only) std::abort();
    }
    for (std::size_t i = 0; i < r->attachments.size(); ++i)
      if (r->attachments[i].index != i + 1 || r->attachments[i].bytes.size() > size) std::abort();
    for (std::size_t i = 0; i < r->catalogue.size(); ++i)
      if (r->catalogue[i].index != i + 1 || r->catalogue[i].size > size) std::abort();
    if (r->is_packaging ? r->password_protected : !(r->attachments.empty() && r->catalogue.empty())) std::abort();
    if (r->past_end && (r->past_end->size != size || r->past_end->needed <= size)) std::abort();

    // Pages, with their hyperlinks rewritten, always have a title, and there are never
    // more than 100,000 of them.
    const pagefold::RecoveryReport report = pagefold::assemble_report_taking_text(*r, "fuzz.one");
    std::uint64_t page_text = 0;
    for (const auto& page : report.pages) {
      if (page.title.empty() || !pagefold::is_valid_utf8(page.text)) std::abort();
      page_text += page.title.size() + page.text.size();
    }
    const std::uint64_t pages = report.pages.size();
    const std::uint64_t items = pages + report.attachments.size() + report.catalogued_objects.size();
    for (const auto& a : report.attachments) attachments += a.size;
    if (pages > 100'000) out_of_bound("the page count", pages, 100'000, size);
    bound("the pages' text", page_text, kPageTextPerByte * size + kFixed, size);

    // The outputs one at a time, as a run writes them.
    const std::uint64_t json = pagefold::to_json(report).size();
    bound("the report", json, kJsonPerByte * size + kJsonPerItem * items + kFixed, size);
    const std::uint64_t notes = pagefold::plain_text_notes(report.pages).size();
    bound("the plain-text notes", notes, kNotesPerByte * size + kNotesPerPage * pages + kFixed, size);
    bound("the HTML notebook (6 times the notes, 1 KiB a page)", 6 * notes + kHtmlPerPage * pages,
          6 * (kNotesPerByte * size + kNotesPerPage * pages + kFixed) + kHtmlPerPage * pages, size);
    largest = std::max(json, notes);
    heap_per_items = kHeapPerPage * pages + kHeapPerAttachment * report.attachments.size() +
                     kHeapPerEntry * report.catalogued_objects.size();
  }
  const auto peak = static_cast<std::uint64_t>(std::max<std::int64_t>(0, g_peak.load() - base));
  bound("the memory held at once", peak, kHeapPerByte * size + attachments + 4 * largest + heap_per_items + kFixed,
        size);
  return 0;
}
