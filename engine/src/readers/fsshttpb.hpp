// Reader of the OneDrive-format packaging ([MS-ONESTORE] 2.8 carrying [MS-FSSHTTPB] stream
// objects): one flat pass over the stream object headers, no tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pagefold/bytes.hpp"
#include "readers/property_set.hpp"
#include "readers/sections.hpp"

namespace pagefold::fsshttpb {

inline constexpr std::size_t kHeaderSize = 68;
inline constexpr int kMaxStreamDepth = 256;
inline constexpr std::size_t kMaxAttachments = 100'000;
inline constexpr std::size_t kMaxCatalogue = 100'000;

// Stream object types the scanner acts on.
inline constexpr std::uint32_t kTypeDataElement = 0x01;
inline constexpr std::uint32_t kTypeObjectDataBlob = 0x02;
inline constexpr std::uint32_t kTypeObjectExcludedData = 0x03;
inline constexpr std::uint32_t kTypeObjectBlobDataDeclaration = 0x05;
inline constexpr std::uint32_t kTypeObjectData = 0x16;
inline constexpr std::uint32_t kTypeObjectData17 = 0x17;
inline constexpr std::uint32_t kTypeObjectDeclare = 0x18;
inline constexpr std::uint32_t kTypeObjectDataBlobReference = 0x1C;
inline constexpr std::uint32_t kTypePackagingStart = 0x7A;

struct Compact {
  std::uint64_t value;
  std::size_t next;  // position just after the integer
};

// Compact unsigned 64-bit integer at `pos`; nothing when any of its bytes lies at or past
// `bound` (which is clamped to the buffer).
std::optional<Compact> read_compact_u64(Bytes bytes, std::size_t bound, std::size_t pos) noexcept;

// Size in bytes of the Extended GUID whose first byte is `first`, or nothing when invalid.
std::optional<std::size_t> extended_guid_size(std::uint8_t first) noexcept;

struct Walk {
  KeptText text;
  std::vector<RecoveredAttachment> attachments;  // bytes filled in after the scan, in one pass
  std::vector<Bytes> attachment_sources;         // where each one's bytes lie in the input
  std::vector<AttachmentCatalogue> catalogue;
  // One bit a declaration of the current data element: does it declare object data of
  // partition 1? Millions of two-byte declarations then cost a bit each.
  std::vector<bool> declarations;
  std::size_t data_index = 0;
  std::uint64_t objects_seen = 0;
  std::uint64_t needed = 0;   // the furthest end the stream declared past the file's end
  std::uint64_t reaches = 0;  // the same, from an object's length alone
};

// Does a stream object of this type stand for one entry of the object group's data, and so
// take the place of the declaration at `data_index`?
bool advances_data_index(std::uint32_t type) noexcept;

// A package closes with a 16-bit end of the packaging start's type, then zero padding.
inline constexpr std::uint16_t kPackagingEnd = 0x0003 | (kTypePackagingStart << 2);

// Does the file, zero bytes at its end set aside, end with that closing marker?
bool ends_with_packaging_end(Bytes bytes) noexcept;

ParseResult parse(Bytes bytes);

}  // namespace pagefold::fsshttpb
