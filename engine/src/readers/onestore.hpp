// Reader of the desktop revision-store layout ([MS-ONESTORE] 2.3-2.6): header tests, then a
// bounded depth-first walk of the file node lists from the root list.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "pagefold/bytes.hpp"
#include "readers/sections.hpp"

namespace pagefold::onestore {

inline constexpr std::uint64_t kNodeBudget = 5'000'000;
inline constexpr std::uint64_t kMaxListDepth = 64;
inline constexpr std::uint64_t kMaxFragmentsPerList = 100'000;
inline constexpr std::uint64_t kFragmentMagic = 0xA4567AB1F5F7F4C4;
inline constexpr std::size_t kExpectedFileLengthOffset = 196;  // cbExpectedFileLength
// Many declarations may point at the same property set, so text could otherwise be decoded
// and copied out far beyond the file's size (a crafted 2.6 MB file would ask for 50 GB).
// Real files hand less than their own length to extraction; past twice that, declarations
// are only counted.
inline constexpr std::uint64_t kExtractBytesPerFileByte = 2;

struct FragmentRef {
  std::uint64_t stp = 0;
  std::uint64_t cb = 0;
  bool operator==(const FragmentRef&) const = default;
};

struct FragmentRefHash {
  std::size_t operator()(const FragmentRef& r) const noexcept {
    std::uint64_t h = r.stp * 0x9E3779B97F4A7C15ull;
    h ^= r.cb + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

struct Walk {
  std::vector<TextObject> text_objects;
  Bytes data;
  std::unordered_set<FragmentRef, FragmentRefHash> visited;
  std::uint64_t objects_seen = 0;
  std::uint64_t node_budget = kNodeBudget;
  std::uint64_t extract_budget = ~std::uint64_t{0};  // property-set bytes left for extraction
  bool password_protected = false;
  std::uint64_t needed = 0;  // the furthest end a reference declared past the file's end
};

ParseResult parse(Bytes bytes);

// Walks one file node list and, through its list references, the lists below it.
void walk_file_node_list(Walk& walk, std::uint64_t stp, std::uint64_t cb, std::uint64_t depth);

}  // namespace pagefold::onestore
