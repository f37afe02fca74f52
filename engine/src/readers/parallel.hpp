// Bulk passes over many independent pieces (copying recovered files out, hashing them),
// spread over a few threads: fresh memory is touched in parallel and a large section hashes
// in a fraction of the time. Each piece's result goes to its own slot, so the outcome never
// depends on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pagefold {

// min(4, usable cores), unless a test pinned another count.
unsigned bulk_threads() noexcept;

// Pins the thread count of bulk passes, whatever their size (1: all on the caller's
// thread); 0 goes back to the default. For tests that compare results across counts.
void pin_bulk_threads_for_testing(unsigned threads) noexcept;

// Calls `work(i)` once for each i in [0, count), on up to bulk_threads() threads counting the
// caller's, and returns when every call has returned. Small passes (under about 1 MiB of
// `bytes` per thread) stay on the caller's thread. `work` must not throw.
void for_each_bulk(std::size_t count, std::uint64_t bytes, const std::function<void(std::size_t)>& work);

}  // namespace pagefold
