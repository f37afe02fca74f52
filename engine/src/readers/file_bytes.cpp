#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "readers/parallel.hpp"
#include "readers/sections.hpp"

namespace pagefold {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The copy pass hands out the block in pieces of one huge page, so one large file is copied
// by several threads too.
constexpr std::size_t kCopyPiece = kHugePage;

std::uintptr_t round_up(std::uintptr_t v, std::uintptr_t to) { return (v + to - 1) / to * to; }

// Fresh memory for `size` bytes. A large block is mapped on its own, starting on a huge
// page and advised to use them: faulting in fresh 4 KiB pages one by one cost more than
// the copying itself. A small one comes from the heap.
std::shared_ptr<std::byte> new_block(std::size_t size) {
  if (size < 2 * kHugePage) return std::shared_ptr<std::byte>(new std::byte[size], std::default_delete<std::byte[]>());
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = round_up(size, page);
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = round_up(base, kHugePage);
  if (start > base) ::munmap(mapped, start - base);
  if (const std::uintptr_t tail = base + length + kHugePage - (start + length); tail > 0) {
    ::munmap(reinterpret_cast<void*>(start + length), tail);
  }
  auto* data = reinterpret_cast<std::byte*>(start);
  ::madvise(data, length, MADV_HUGEPAGE);  // advice only
  return std::shared_ptr<std::byte>(data, [length](std::byte* p) { ::munmap(p, length); });
}

}  // namespace

FileBytes::FileBytes(std::vector<std::byte> bytes) {
  auto owner = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
  data_ = owner->data();
  size_ = owner->size();
  keep_ = std::move(owner);
}

bool FileBytes::same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::vector<FileBytes> copy_into_one_block(std::span<const std::span<const std::byte>> sources) {
  std::vector<std::size_t> offsets;
  offsets.reserve(sources.size());
  std::size_t total = 0;
  for (const auto& source : sources) {
    offsets.push_back(total);
    total += source.size();
  }
  std::vector<FileBytes> out;
  out.reserve(sources.size());
  if (total == 0) {
    out.resize(sources.size());
    return out;
  }

  const std::shared_ptr<std::byte> block = new_block(total);
  std::byte* const base = block.get();
  const std::size_t pieces = (total + kCopyPiece - 1) / kCopyPiece;
  for_each_bulk(pieces, total, [&](std::size_t piece) {
    std::size_t at = piece * kCopyPiece;
    const std::size_t stop = std::min(total, at + kCopyPiece);
    // The last source that starts at or before `at`; empty sources are stepped over.
    auto i = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), at) - offsets.begin()) - 1;
    for (; at < stop; ++i) {
      const std::size_t n = std::min(stop, offsets[i] + sources[i].size()) - at;
      if (n > 0) std::memcpy(base + at, sources[i].data() + (at - offsets[i]), n);
      at += n;
    }
  });
  for (std::size_t i = 0; i < sources.size(); ++i) out.emplace_back(block, base + offsets[i], sources[i].size());
  return out;
}

}  // namespace pagefold
