// The GUIDs that tell the two layouts and the two file types apart, and the one test for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "pagefold/bytes.hpp"

namespace pagefold {

using Guid = std::array<unsigned char, 16>;

// GUIDs in their stored form: first three groups little-endian, the rest as written.
inline constexpr Guid kRevisionStoreFormatGuid{0x3F, 0xDD, 0x9A, 0x10, 0x1B, 0x91, 0xF5, 0x49,
                                               0xA5, 0xD0, 0x17, 0x91, 0xED, 0xC8, 0xAE, 0xD8};
inline constexpr Guid kPackagingFormatGuid{0x2F, 0xE9, 0x8D, 0x63, 0xD4, 0xA6, 0xC1, 0x4B,
                                           0x9A, 0x36, 0xB3, 0xFC, 0x25, 0x11, 0xA5, 0xB7};
inline constexpr Guid kSectionFileTypeGuid{0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                           0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
inline constexpr Guid kTocFileTypeGuid{0xA1, 0x2F, 0xFF, 0x43, 0xD9, 0xEF, 0x76, 0x4C,
                                       0x9E, 0xE2, 0x10, 0xEA, 0x57, 0x22, 0x76, 0x5F};

// True when the 16 bytes at `pos` are `g`; false when they are not all in `b`.
inline bool guid_at(Bytes b, std::size_t pos, const Guid& g) noexcept {
  return fits(b, pos, g.size()) && std::memcmp(b.data() + pos, g.data(), g.size()) == 0;
}

}  // namespace pagefold
