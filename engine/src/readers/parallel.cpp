#include "readers/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace pagefold {

namespace {

constexpr unsigned kMaxThreads = 4;
// Below this much work a thread costs more to start than it saves.
constexpr std::uint64_t kBytesPerThread = std::uint64_t{1} << 20;

std::atomic<unsigned> g_pinned{0};

unsigned usable_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned bulk_threads() noexcept {
  if (const unsigned pinned = g_pinned.load(std::memory_order_relaxed); pinned != 0) return pinned;
  static const unsigned threads = std::min(kMaxThreads, usable_cores());
  return threads;
}

void pin_bulk_threads_for_testing(unsigned threads) noexcept { g_pinned.store(threads, std::memory_order_relaxed); }

void for_each_bulk(std::size_t count, std::uint64_t bytes, const std::function<void(std::size_t)>& work) {
  const unsigned pinned = g_pinned.load(std::memory_order_relaxed);
  std::uint64_t threads = pinned != 0 ? pinned : std::min<std::uint64_t>(bulk_threads(), bytes / kBytesPerThread);
  threads = std::min<std::uint64_t>(threads, count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }

  // Pieces are taken in order from one counter; the caller takes its share too, so the
  // pass completes even when no helper thread could be started.
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      work(i);
    }
  };
  std::vector<std::jthread> helpers;
  try {
    helpers.reserve(threads - 1);
    for (std::uint64_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
  } catch (...) {
    // Out of threads or memory: fewer helpers, same result.
  }
  drain();
  // The helpers are joined as they go out of scope: every piece is done before this returns.
}

}  // namespace pagefold
