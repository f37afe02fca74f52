/*
 * Reads a packaging-format file. parse checks the header GUIDs, then scan walks the stream objects
 * from the header's end, tracking nesting depth and handing each object to act. act keeps
 * per-data-element state in Walk: one flag per declaration marks text objects, and data_index
 * pairs each later object-data record with its declaration. Blobs become attachments or catalogue
 * entries. Afterwards the attachment bytes are copied into one block, and any object reaching past
 * the file's end is reported.
 */
#include "readers/fsshttpb.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "readers/attachments.hpp"
#include "readers/guid.hpp"
#include "readers/property_set.hpp"

namespace pagefold::fsshttpb {
namespace {

// Skips one Extended GUID within [pos, bound); answers the position after it.
std::optional<std::size_t> skip_extended_guid(Bytes b, std::size_t bound, std::size_t pos) {
  // Answers nothing when the position is at or beyond bound, or when the first byte has no known
  // size.
  if (pos >= bound) return std::nullopt;
  const auto size = extended_guid_size(byte_at(b, pos));
  if (!size || *size > bound - pos) return std::nullopt;
  return pos + *size;
}

// Skips a compact count followed by that many items of `per_item` Extended GUIDs.
std::optional<std::size_t> skip_guid_array(Bytes b, std::size_t bound, std::size_t pos, std::size_t data_len,
                                           int per_item) {
  const auto count = read_compact_u64(b, bound, pos);
  // Every item takes at least one byte, so a count above the data length cannot be real. This
  // check also bounds the loop.
  if (!count || count->value > data_len) return std::nullopt;
  pos = count->next;
  for (std::uint64_t i = 0; i < count->value; ++i) {
    for (int k = 0; k < per_item; ++k) {
      const auto next = skip_extended_guid(b, bound, pos);
      if (!next) return std::nullopt;
      pos = *next;
    }
  }
  return pos;
}

void on_declare(Walk& walk, Bytes data) {
  // A declaration counts as text when the compact number right after its Extended GUID is 1.
  const bool text = [&] {
    if (data.empty()) return false;
    const auto after_guid = skip_extended_guid(data, data.size(), 0);
    if (!after_guid || *after_guid >= data.size()) return false;
    const auto id = read_compact_u64(data, data.size(), *after_guid);
    return id && id->value == 1;
  }();
  if (text) ++walk.objects_seen;
  // A flag is pushed for every declaration, text or not, so that indices stay aligned with the
  // object data that follows.
  walk.declarations.push_back(text);
}

void on_object_data(Walk& walk, Bytes data) {
  // The index advances even when this record is skipped, so later records still meet their own
  // declarations.
  const std::size_t i = walk.data_index++;
  if (i >= walk.declarations.size() || !walk.declarations[i] || data.empty()) return;
  const std::size_t len = data.size();
  // An array of single GUIDs is skipped, then an array of GUID pairs. The property set comes next,
  // with its compact length first.
  auto pos = skip_guid_array(data, len, 0, len, 1);
  if (!pos) return;
  pos = skip_guid_array(data, len, *pos, len, 2);
  if (!pos) return;
  const auto prop_len = read_compact_u64(data, len, *pos);
  if (!prop_len) return;
  const auto prop_set = slice(data, prop_len->next, prop_len->value);
  if (!prop_set) return;
  auto extracted = extract_text_from_object_prop_set(*prop_set);
  if (!extracted) return;
  walk.text.add(std::move(*extracted), false);
}

void on_blob(Walk& walk, Bytes data) {
  if (data.empty()) return;
  const auto len = read_compact_u64(data, data.size(), 0);
  if (!len) return;
  const auto blob = slice(data, len->next, len->value);
  if (!blob) return;
  if (const auto id = attachments::identify(*blob)) {
    // Blobs beyond kMaxAttachments are dropped without a trace. Numbering starts at 1.
    if (walk.attachments.size() >= kMaxAttachments) return;
    walk.attachments.push_back(RecoveredAttachment{{}, id->kind, id->ext, walk.attachments.size() + 1});
    // This is a view into the file, copied out in parse.
    walk.attachment_sources.push_back(*blob);
  } else {
    if (walk.catalogue.size() >= kMaxCatalogue) return;
    // An unidentified blob is catalogued by size only, up to kMaxCatalogue entries.
    walk.catalogue.push_back(AttachmentCatalogue{kCatalogueReason, walk.catalogue.size() + 1, blob->size()});
  }
}

void act(Walk& walk, std::uint32_t type, Bytes data) {
  switch (type) {
    case kTypeDataElement:
      // A new data element starts fresh pairing of declarations and data.
      walk.declarations.clear();
      walk.data_index = 0;
      break;
    case kTypeObjectDeclare: on_declare(walk, data); break;
    // A blob declaration takes a slot marked as non-text.
    case kTypeObjectBlobDataDeclaration: walk.declarations.push_back(false); break;
    case kTypeObjectData: on_object_data(walk, data); break;
    case kTypeObjectDataBlob: on_blob(walk, data); break;
    default:
      // Other data-carrying types still take their declaration's slot.
      if (advances_data_index(type)) ++walk.data_index;
      break;
  }
}

// The end that an object reaching past the file declares; a crafted length may not fit.
std::uint64_t declared_end(std::size_t pos, std::uint64_t length) {
  // Saturates instead of wrapping: pos 10 with length UINT64_MAX−5 gives UINT64_MAX.
  return length > UINT64_MAX - pos ? UINT64_MAX : pos + length;
}

void scan(Walk& walk, Bytes file) {
  const std::size_t end = file.size();
  std::size_t pos = kHeaderSize;
  bool started = false;
  int depth = 0;
  // The file ends inside an object that should reach `object_end`.
  const auto cut_inside = [&](std::uint64_t object_end) { walk.needed = std::max(walk.needed, object_end); };
  while (pos < end) {
    const std::uint8_t first = byte_at(file, pos);
    // The low two bits select the header: 1 and 3 end an object, with 1- and 2-byte headers, 0
    // starts a 16-bit header, and 2 starts a 32-bit one.
    const unsigned kind = first & 0x3;
    if (kind == 1 || kind == 3) {
      const std::size_t header = kind == 1 ? 1 : 2;
      if (header > end - pos) return cut_inside(pos + header);
      --depth;
      // Closing the outermost object ends the scan.
      if (started && depth <= 0) return;
      pos += header;
      continue;
    }
    bool compound = false;
    std::uint32_t type = 0;
    std::uint64_t length = 0;
    if (kind == 0) {
      if (2 > end - pos) return cut_inside(pos + 2);
      const std::uint16_t h = load_le<std::uint16_t>(file.data() + pos);
      // In a 16-bit header, bit 2 marks compound, bits 3–8 hold the type and bits 9–15 the length,
      // so 0x0A0C gives compound, type 1, length 5.
      compound = (h >> 2) & 1;
      type = (h >> 3) & 0x3F;
      length = h >> 9;
      pos += 2;
    } else {
      if (4 > end - pos) return cut_inside(pos + 4);
      const std::uint32_t h = load_le<std::uint32_t>(file.data() + pos);
      compound = (h >> 2) & 1;
      // In a 32-bit header, bits 3–16 hold the type and bits 17–31 the length. A length of 0x7FFF
      // means a compact number follows.
      type = (h >> 3) & 0x3FFF;
      length = h >> 17;
      pos += 4;
      if (length == 0x7FFF) {
        const auto large = read_compact_u64(file, end, pos);
        // An unreadable large length is taken as a cut just past the end.
        if (!large) return cut_inside(std::uint64_t{end} + 1);
        length = large->value;
        pos = large->next;
      }
    }
    if (length > end - pos) {
      // Overruns are recorded only inside the stream or for its opening object.
      if (started || type == kTypePackagingStart) {
        cut_inside(declared_end(pos, length));
        walk.reaches = std::max(walk.reaches, declared_end(pos, length));
      }
      return;
    }
    // The stream must open with the packaging start, and anything else stops the scan.
    if (!started && type != kTypePackagingStart) return;
    act(walk, type, file.subspan(pos, static_cast<std::size_t>(length)));
    started = true;
    // Compound objects raise the depth, and passing kMaxStreamDepth stops the scan.
    if (compound && ++depth > kMaxStreamDepth) return;
    pos += static_cast<std::size_t>(length);
  }
  // Every object ended within the file, but one that holds others was never closed.
  if (started && depth > 0) cut_inside(std::uint64_t{end} + 1);
}

}  // namespace

std::optional<Compact> read_compact_u64(Bytes bytes, std::size_t bound, std::size_t pos) noexcept {
  // The bound is clamped to the buffer.
  if (bound > bytes.size()) bound = bytes.size();
  if (pos >= bound) return std::nullopt;
  const std::uint8_t first = byte_at(bytes, pos);
  if (first == 0) return Compact{0, pos + 1};
  if (first == 0x80) {
    if (9 > bound - pos) return std::nullopt;
    return Compact{load_le<std::uint64_t>(bytes.data() + pos + 1), pos + 9};
  }
  // The first byte's trailing zeros give the width. For example, 0x06 0x01 has one trailing zero,
  // so n=2, and 0x0106>>2 gives 65.
  const unsigned b = static_cast<unsigned>(std::countr_zero(first));  // 0..6 here
  const std::size_t n = b + 1;
  if (n > bound - pos) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) v |= std::uint64_t{byte_at(bytes, pos + k)} << (8 * k);
  return Compact{v >> n, pos + n};
}

std::optional<std::size_t> extended_guid_size(std::uint8_t first) noexcept {
  // The size is chosen by the low-bit pattern of the first byte, so 0x04 gives 17 bytes.
  if (first == 0x00) return 1;
  if ((first & 0x07) == 0x04) return 17;
  if ((first & 0x3F) == 0x20) return 18;
  if ((first & 0x7F) == 0x40) return 19;
  if (first == 0x80) return 21;
  return std::nullopt;
}

bool advances_data_index(std::uint32_t type) noexcept {
  return type == kTypeObjectData || type == kTypeObjectData17 || type == kTypeObjectExcludedData ||
         type == kTypeObjectDataBlobReference;
}

bool ends_with_packaging_end(Bytes bytes) noexcept {
  std::size_t end = bytes.size();
  while (end > kHeaderSize && byte_at(bytes, end - 1) == 0) --end;
  // Trailing zero bytes are ignored, down to the header, before the last two bytes are compared
  // with kPackagingEnd.
  return end >= kHeaderSize + 2 && load_le<std::uint16_t>(bytes.data() + end - 2) == kPackagingEnd;
}

ParseResult parse(Bytes bytes) {
  // The header needs the format GUID at offset 48 and a section or table-of-contents GUID at
  // offset 0.
  if (bytes.size() < kHeaderSize) return std::unexpected(std::string(sentences::kPackagingTooSmall));
  if (!guid_at(bytes, 48, kPackagingFormatGuid)) return std::unexpected(std::string(sentences::kPackagingFormatGuid));
  const bool is_section = guid_at(bytes, 0, kSectionFileTypeGuid);
  const bool is_toc = guid_at(bytes, 0, kTocFileTypeGuid);
  if (!is_section && !is_toc) return std::unexpected(std::string(sentences::kPackagingFileTypeGuid));

  Walk walk;
  scan(walk, bytes);
  // Each attachment gets its bytes from one shared block instead of views into `bytes`.
  std::vector<FileBytes> copies = copy_into_one_block(walk.attachment_sources);
  for (std::size_t i = 0; i < copies.size(); ++i) walk.attachments[i].bytes = std::move(copies[i]);

  ParsedSection out;
  out.text_objects = std::move(walk.text.objects);
  out.pages_left_out = walk.text.pages_left_out;
  out.attachments = std::move(walk.attachments);
  out.catalogue = std::move(walk.catalogue);
  out.objects_seen = walk.objects_seen;
  out.is_toc = is_toc;
  out.is_packaging = true;
  // This reader never reports password protection.
  out.password_protected = false;
  // A package that ends with its closing marker is whole, however its nesting came out:
  // only an object whose length runs past that end is wrong.
  if (ends_with_packaging_end(bytes)) {
    // For a file that ends with the marker, only objects whose length runs past the end are
    // reported, flagged true. Otherwise any cut is reported, flagged false.
    if (walk.reaches > bytes.size()) out.past_end = PastEnd{bytes.size(), walk.reaches, true};
  } else if (walk.needed > bytes.size()) {
    out.past_end = PastEnd{bytes.size(), walk.needed, false};
  }
  return out;
}

}  // namespace pagefold::fsshttpb
