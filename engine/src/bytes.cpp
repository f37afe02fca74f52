#include "bytes.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace pagefold {

std::vector<std::byte> copy_bytes(Bytes src) {
  std::vector<std::byte> out;
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (src.size() >= 2 * kHuge) {
    out.reserve(src.size());
    // Only the huge-page-aligned interior can be advised; the advice is a hint, so a
    // failure changes nothing but speed.
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    const auto first = (begin + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
    const auto last = (begin + src.size()) & ~(std::uintptr_t{kHuge} - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  out.assign(src.begin(), src.end());
  return out;
}

}  // namespace pagefold
