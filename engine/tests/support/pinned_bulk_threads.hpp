// Pins the thread count of bulk passes for a scope and goes back to the default however the
// scope is left, so a failed ASSERT cannot leave the pin set for the tests that follow.
#pragma once

#include "readers/parallel.hpp"

namespace pagefold::fixture {

class PinnedBulkThreads {
 public:
  explicit PinnedBulkThreads(unsigned threads) noexcept { pin_bulk_threads_for_testing(threads); }
  ~PinnedBulkThreads() { pin_bulk_threads_for_testing(0); }
  PinnedBulkThreads(const PinnedBulkThreads&) = delete;
  PinnedBulkThreads& operator=(const PinnedBulkThreads&) = delete;
};

}  // namespace pagefold::fixture
