/*
 * Reads the desktop revision-store layout: parse checks the header's GUIDs, then
 * walk_file_node_list follows the root file node list fragment by fragment and hands each node to
 * act_on_node. act_on_node recurses into the lists that reference nodes name and sends object
 * declarations' property sets to text extraction. One Walk carries the shared node and extraction
 * budgets, the bitmap of fragments already walked and the furthest end referenced past the file,
 * which parse turns into a PastEnd.
 */
#include "readers/onestore.hpp"

#include <algorithm>
#include <optional>

#include "readers/guid.hpp"
#include "readers/property_set.hpp"

namespace pagefold::onestore {
namespace {

// An all-ones stp, like a cb of 0, marks a reference that is not followed.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// File node IDs from a header's low 10 bits; the first three reference another file node list.
constexpr std::uint32_t kObjectSpaceManifestListReference = 0x008;
constexpr std::uint32_t kRevisionManifestListReference = 0x010;
constexpr std::uint32_t kObjectGroupListReference = 0x0B0;
constexpr std::uint32_t kObjectDeclaration2RefCount = 0x0A4;
constexpr std::uint32_t kObjectDeclaration2LargeRefCount = 0x0A5;
constexpr std::uint32_t kReadOnlyObjectDeclaration2RefCount = 0x0C4;
constexpr std::uint32_t kReadOnlyObjectDeclaration2LargeRefCount = 0x0C5;
constexpr std::uint32_t kObjectDataEncryptionKeyV2 = 0x07C;
constexpr std::uint32_t kChunkTerminator = 0x0FF;

constexpr std::uint32_t kBaseTypeData = 1;
constexpr std::uint32_t kBaseTypeList = 2;

struct NodeHeader {
  std::uint32_t id;
  std::uint32_t size;
  std::uint32_t stp_format;
  std::uint32_t cb_format;
  std::uint32_t base_type;
};

// Bits 0-9 give the ID, 10-22 the Size of the whole node with its header, 23-24 and 25-26 the two
// reference formats, and 27-30 the base type. Example: 0x10006010 gives ID 0x010, Size 24, base
// type 2.
NodeHeader decode_header(std::uint32_t v) {
  return {v & 0x3FF, (v >> 10) & 0x1FFF, (v >> 23) & 0x3, (v >> 25) & 0x3, (v >> 27) & 0xF};
}

// The FileNodeChunkReference right after the header, within the node's Size - 4 data bytes.
std::optional<FragmentRef> read_reference(Bytes node, const NodeHeader& h) {
  // Widths in bytes for each 2-bit format. Example: stp format 2 and cb format 2 take 2 + 1 bytes,
  // and raw values 0x10 and 3 become stp 0x80 and cb 24.
  static constexpr unsigned kStpBytes[4] = {8, 4, 2, 4};
  static constexpr unsigned kCbBytes[4] = {4, 8, 1, 2};
  const unsigned stp_bytes = kStpBytes[h.stp_format];
  const unsigned cb_bytes = kCbBytes[h.cb_format];
  // Callers pass only nodes of Size 4 or more, so node.size() - 4 cannot wrap.
  if (stp_bytes + cb_bytes > node.size() - 4) return std::nullopt;
  const std::byte* p = node.data() + 4;
  const auto read_n = [](const std::byte* at, unsigned n) -> std::uint64_t {
    switch (n) {
      case 1: return std::to_integer<std::uint8_t>(*at);
      case 2: return load_le<std::uint16_t>(at);
      case 4: return load_le<std::uint32_t>(at);
      default: return load_le<std::uint64_t>(at);
    }
  };
  FragmentRef r{read_n(p, stp_bytes), read_n(p + stp_bytes, cb_bytes)};
  // The compressed forms count in units of 8 bytes.
  if (h.stp_format >= 2) r.stp *= 8;
  if (h.cb_format >= 2) r.cb *= 8;
  return r;
}

// A reference that reaches past the end: the file was cut short, or the reference is bad.
// Both numbers are below 2^63 here, so their sum cannot wrap.
void note_past_end(Walk& walk, const FragmentRef& ref) { walk.needed = std::max(walk.needed, ref.stp + ref.cb); }

bool is_object_declaration(std::uint32_t id) {
  return id == kObjectDeclaration2RefCount || id == kObjectDeclaration2LargeRefCount ||
         id == kReadOnlyObjectDeclaration2RefCount || id == kReadOnlyObjectDeclaration2LargeRefCount;
}

void act_on_node(Walk& walk, Bytes node, const NodeHeader& h, std::uint64_t depth) {
  // Only sets the flag; the walk goes on, and later nodes are handled as usual.
  if (h.id == kObjectDataEncryptionKeyV2) {
    walk.password_protected = true;
    return;
  }
  if (h.id == kObjectSpaceManifestListReference || h.id == kRevisionManifestListReference ||
      h.id == kObjectGroupListReference) {
    if (h.base_type != kBaseTypeList) return;
    const auto ref = read_reference(node, h);
    // Each level adds one to the depth; walk_file_node_list stops past kMaxListDepth, and its
    // fragment bitmap stops cycles.
    if (ref && ref->stp != kAllOnes && ref->cb != 0) walk_file_node_list(walk, ref->stp, ref->cb, depth + 1);
    return;
  }
  if (!is_object_declaration(h.id)) return;
  // Counted before the base type test, so declarations whose data are never read still count.
  ++walk.objects_seen;
  if (h.base_type != kBaseTypeData) return;
  const auto ref = read_reference(node, h);
  if (!ref || ref->stp == kAllOnes || ref->cb == 0 || (ref->stp & kTopBit) || (ref->cb & kTopBit)) return;
  const auto object = slice(walk.data, ref->stp, ref->cb);
  if (!object) note_past_end(walk, *ref);
  // An object over the remaining budget is skipped without spending any of it, so smaller ones may
  // still be read. Example: a 2,000-byte file allows 4,000 bytes, and three 1,500-byte objects
  // yield the first two.
  if (!object || object->size() > walk.extract_budget) return;
  walk.extract_budget -= object->size();
  auto extracted = extract_text_from_object_prop_set(*object);
  if (!extracted) return;
  const bool read_only =
      h.id == kReadOnlyObjectDeclaration2RefCount || h.id == kReadOnlyObjectDeclaration2LargeRefCount;
  walk.text.add(std::move(*extracted), read_only);
}

}  // namespace

// Sized on first use to one bit per 8-byte block plus a spare word; `stp` must lie inside the file
// to keep the index in range. Example: stp 1000 is block 125, bit 61 of word 1.
bool WalkedFragments::mark(std::uint64_t stp, std::uint64_t file_size) {
  if (bits_.empty()) bits_.assign(static_cast<std::size_t>(file_size / 8 / 64 + 1), 0);
  const std::uint64_t block = stp / 8;
  std::uint64_t& word = bits_[static_cast<std::size_t>(block / 64)];
  const std::uint64_t bit = std::uint64_t{1} << (block % 64);
  if (word & bit) return false;
  word |= bit;
  return true;
}

// A fragment is a 16-byte header opening with the magic number, then its nodes, then a 20-byte
// footer whose first 12 bytes give the next fragment's stp and cb.
void walk_file_node_list(Walk& walk, std::uint64_t stp, std::uint64_t cb, std::uint64_t depth) {
  if (depth > kMaxListDepth || walk.node_budget == 0) return;
  for (std::uint64_t fragments = 1;; ++fragments) {
    // A reference that fails a test fails it again, so only fragments walked are marked.
    if ((stp & kTopBit) || (cb & kTopBit)) return;
    if (!fits(walk.data.size(), stp, cb)) {
      note_past_end(walk, {stp, cb});
      return;
    }
    // Too short to hold both the magic number and the footer's next reference.
    if (cb < 20) return;
    const Bytes fragment = walk.data.subspan(static_cast<std::size_t>(stp), static_cast<std::size_t>(cb));
    if (load_le<std::uint64_t>(fragment.data()) != kFragmentMagic) return;
    // A fragment reached again, through a cycle or a second reference, ends this chain.
    if (!walk.walked.mark(stp, walk.data.size())) return;

    const std::size_t nodes_end = fragment.size() - 20;
    std::size_t pos = 16;
    while (pos + 4 <= nodes_end && walk.node_budget > 0) {
      --walk.node_budget;
      const NodeHeader h = decode_header(load_le<std::uint32_t>(fragment.data() + pos));
      // A Size below 4 could not advance pos, and one larger than what remains would run into the
      // footer; either ends the nodes, but the chain still goes on.
      if (h.id == kChunkTerminator || h.size < 4 || h.size > nodes_end - pos) break;
      act_on_node(walk, fragment.subspan(pos, h.size), h, depth);
      pos += h.size;
    }

    const std::uint64_t next_stp = load_le<std::uint64_t>(fragment.data() + nodes_end);
    const std::uint64_t next_cb = load_le<std::uint32_t>(fragment.data() + fragment.size() - 12);
    if (next_stp == kAllOnes || next_cb == 0 || walk.node_budget == 0) return;
    if (fragments >= kMaxFragmentsPerList) return;
    stp = next_stp;
    cb = next_cb;
  }
}

ParseResult parse(Bytes bytes) {
  // The 1024-byte minimum also keeps the fixed header offsets read below in bounds.
  if (bytes.size() < 1024) return std::unexpected(std::string(sentences::kStoreTooSmall));
  if (!guid_at(bytes, 48, kRevisionStoreFormatGuid)) return std::unexpected(std::string(sentences::kStoreFormatGuid));
  const bool is_section = guid_at(bytes, 0, kSectionFileTypeGuid);
  const bool is_toc = guid_at(bytes, 0, kTocFileTypeGuid);
  if (!is_section && !is_toc) return std::unexpected(std::string(sentences::kStoreFileTypeGuid));

  Walk walk;
  walk.data = bytes;
  walk.extract_budget = kExtractBytesPerFileByte * bytes.size();
  const std::uint64_t root_stp = load_le<std::uint64_t>(bytes.data() + 172);
  const std::uint64_t root_cb = load_le<std::uint32_t>(bytes.data() + 180);
  if (root_stp != kAllOnes && root_cb != 0) walk_file_node_list(walk, root_stp, root_cb, 0);

  ParsedSection out;
  out.text_objects = std::move(walk.text.objects);
  out.pages_left_out = walk.text.pages_left_out;
  out.objects_seen = walk.objects_seen;
  out.is_toc = is_toc;
  out.is_packaging = false;
  out.password_protected = walk.password_protected;
  // A header length of 0 says nothing; one the file does not fall short of says it is whole.
  const std::uint64_t expected = load_le<std::uint64_t>(bytes.data() + kExpectedFileLengthOffset);
  const bool whole = expected != 0 && expected <= bytes.size();
  const std::uint64_t needed = std::max(expected, walk.needed);
  // Example: a 4096-byte file whose header says 8192 gives {4096, 8192, false}; if the header says
  // 4096 but a reference reaches 6000, it gives {4096, 6000, true}.
  if (needed > bytes.size()) out.past_end = PastEnd{bytes.size(), needed, whole};
  return out;
}

}  // namespace pagefold::onestore
