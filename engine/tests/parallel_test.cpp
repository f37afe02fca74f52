/*
 * Checks for_each_bulk under pinned thread counts: every index of a pass runs exactly once, and
 * threads_used records which threads ran a pass, showing that small or single-thread passes stay
 * on the caller's thread while larger ones spread.
 */
#include "readers/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pinned_bulk_threads.hpp"

namespace pagefold {
namespace {

using fixture::PinnedBulkThreads;

TEST(BulkTest, EveryPieceIsDoneOnceWhateverTheThreads) {
  for (const unsigned threads : {1u, 2u, 4u, 9u}) {
    const PinnedBulkThreads pin(threads);
    for (const std::size_t count : {0ul, 1ul, 7ul, 1000ul}) {
      // Atomic counters, since pieces may run on several threads at once.
      std::vector<std::atomic<int>> hits(count);
      for_each_bulk(count, 0, [&](std::size_t i) { hits[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " threads, piece " << i;
    }
  }
}

// Each piece sleeps 2 ms so that pieces overlap long enough for other threads to take some; the
// mutex guards the set, which pieces may fill at the same time.
std::set<std::thread::id> threads_used(std::size_t count, std::uint64_t bytes) {
  std::mutex m;
  std::set<std::thread::id> ids;
  for_each_bulk(count, bytes, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::lock_guard lock(m);
    ids.insert(std::this_thread::get_id());
  });
  return ids;
}

TEST(BulkTest, SmallPassesStayOnTheCallersThreadLargeOnesSpread) {
  EXPECT_EQ(threads_used(8, 1000), std::set{std::this_thread::get_id()});
  {
    const PinnedBulkThreads one(1);
    EXPECT_EQ(threads_used(8, std::uint64_t{1} << 30), std::set{std::this_thread::get_id()});
  }
  const PinnedBulkThreads four(4);
  const auto ids = threads_used(64, 0);
  EXPECT_GT(ids.size(), 1u);
  EXPECT_LE(ids.size(), 4u);
}

}  // namespace
}  // namespace pagefold
