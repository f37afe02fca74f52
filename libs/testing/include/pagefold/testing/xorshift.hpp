// A small, repeatable stream of pseudo-random numbers, so generated test data is the same
// on every run and a failure can be replayed.
#pragma once

#include <cstdint>

namespace pagefold::fixture {

class XorShift64 {
 public:
  explicit constexpr XorShift64(std::uint64_t seed) : state_(seed) {}
  constexpr std::uint64_t operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

}  // namespace pagefold::fixture
