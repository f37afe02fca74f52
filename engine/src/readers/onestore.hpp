// Reader of the desktop revision-store layout ([MS-ONESTORE] 2.3-2.6): header tests, then a
// bounded depth-first walk of the file node lists from the root list.
#pragma once

#include <cstdint>
#include <vector>

#include "pagefold/bytes.hpp"
#include "readers/property_set.hpp"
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

// The fragments walked so far, one bit for each 8-byte block of the file: a fragment starts
// with an 8-byte magic number that cannot overlap itself, so no two start in one block.
// Millions of list references then cost a bit each, not a node of a set, and a fragment is
// walked once whatever length a reference gives it.
class WalkedFragments {
 public:
  // True the first time the fragment at `stp` (inside the file) is marked.
  bool mark(std::uint64_t stp, std::uint64_t file_size);

 private:
  std::vector<std::uint64_t> bits_;
};

struct Walk {
  KeptText text;
  Bytes data;
  WalkedFragments walked;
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
