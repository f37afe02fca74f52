/*
 * Builds section files in memory for tests, in two container forms. The revision store is a
 * 1024-byte header, file nodes, fragment-chained node lists and a root reference patched into the
 * header. The packaging form is a run of stream objects with compact numbers. The put_* helpers
 * append little-endian values and patch_* overwrite them in place. PropertySet gathers property
 * IDs and their data apart and joins them in bytes(); text_object wraps one set into an object.
 * The whole-file builders at the end combine these pieces in the order each form needs, and
 * write_file and read_file move bytes to and from disk.
 */
#include "section_builder.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pagefold/testing/xorshift.hpp"
#include "pagefold/text/unicode.hpp"
#include "readers/guid.hpp"
#include "readers/onestore.hpp"
#include "readers/sections.hpp"

namespace pagefold::fixture {
namespace {

// Written at the start and end of every fragment by add_fragment_bytes.
constexpr std::uint64_t kFragmentMagic = 0xA4567AB1F5F7F4C4;
constexpr std::uint64_t kFragmentFooter = 0x8BC215C38233BA4B;

// Overwrites eight bytes, low byte first. at() throws std::out_of_range past the end instead of
// growing the vector.
void patch_u64(ByteVec& out, std::uint64_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.at(at + i) = std::byte(static_cast<unsigned char>(v >> (8 * i)));
}

void patch_u32(ByteVec& out, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.at(at + i) = std::byte(static_cast<unsigned char>(v >> (8 * i)));
}

void put_stream_header(ByteVec& out, std::uint32_t type, std::uint64_t length, bool compound, Header form) {
  // The 16-bit form is used when forced, or under Auto when the type is below 64 and the length
  // below 128. Example: type 5, length 10, not compound gives 40 | 5120 = 0x1428. A forced Bits16
  // with larger values keeps only the bits the masks let through.
  const bool narrow = form == Header::Bits16 || (form == Header::Auto && type < 64 && length < 128);
  if (narrow) {
    put_u16(out, static_cast<std::uint16_t>((compound ? 4u : 0u) | ((type & 0x3F) << 3) | ((length & 0x7F) << 9)));
    return;
  }
  // The 32-bit form sets bit value 2. A length of 0x7FFF or more stores 0x7FFF and appends the
  // true length as a compact number; 40000 gives 0x7FFF and then the three-byte
  // compact_u64(40000).
  const std::uint32_t field = length >= 0x7FFF ? 0x7FFF : static_cast<std::uint32_t>(length);
  put_u32(out, 2u | (compound ? 4u : 0u) | ((type & 0x3FFF) << 3) | (field << 17));
  if (field == 0x7FFF) put(out, view(compact_u64(length)));
}

}  // namespace

void put_u8(ByteVec& out, std::uint8_t v) { out.push_back(std::byte{v}); }
void put_u16(ByteVec& out, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(std::byte(static_cast<unsigned char>(v >> (8 * i))));
}
void put_u32(ByteVec& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::byte(static_cast<unsigned char>(v >> (8 * i))));
}
void put_u64(ByteVec& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(std::byte(static_cast<unsigned char>(v >> (8 * i))));
}
void put(ByteVec& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Each char is copied as one byte, with no change of encoding.
void put(ByteVec& out, std::string_view raw) {
  for (char c : raw) out.push_back(std::byte(static_cast<unsigned char>(c)));
}
ByteVec bytes_of(std::string_view raw) {
  ByteVec out;
  put(out, raw);
  return out;
}
ByteVec bytes_of(std::initializer_list<int> values) {
  ByteVec out;
  // Each value keeps only its low eight bits.
  for (int v : values) out.push_back(std::byte(static_cast<unsigned char>(v)));
  return out;
}
ByteView view(const ByteVec& v) { return {v.data(), v.size()}; }

ByteVec repeat(const ByteVec& piece, std::size_t times) {
  // An empty piece or zero times gives an empty vector.
  const std::size_t total = piece.size() * times;
  ByteVec out(total);
  if (total == 0) return out;
  std::copy(piece.begin(), piece.end(), out.begin());
  // Copies what is already filled onto the rest, doubling each time. A 3-byte piece five times (15
  // bytes) copies 3, then 6, then the last 3, rather than five separate copies.
  for (std::size_t filled = piece.size(); filled < total; filled *= 2)
    std::copy_n(out.begin(), std::min(filled, total - filled), out.begin() + static_cast<std::ptrdiff_t>(filled));
  return out;
}

ByteVec utf16le(std::string_view utf8) {
  ByteVec out;
  // Twice the UTF-8 length is enough for ASCII; multi-byte characters need fewer bytes in UTF-16.
  out.reserve(utf8.size() * 2);
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // A surrogate spelled as if it were a character (ED A0..BF 80..BF) is stored as that
    // lone unit, so tests can write the unpaired surrogates real files may hold.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    if (utf8.size() - pos >= 3 && byte(pos) == 0xED && (byte(pos + 1) & 0xE0) == 0xA0 &&
        (byte(pos + 2) & 0xC0) == 0x80) {
      // The unit is rebuilt from the low six bits of the last two bytes: ED A0 80 gives 0xD000 |
      // 0x800 | 0 = 0xD800.
      put_u16(out, static_cast<std::uint16_t>(0xD000 | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F)));
      pos += 3;
      continue;
    }
    // next_scalar moves pos past the character it decodes.
    const char32_t c = next_scalar(utf8, pos);
    // Characters above the first plane become a surrogate pair: U+1F600 leaves 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      put_u16(out, static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put_u16(out, static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      put_u16(out, static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

ByteVec utf16le_units(std::initializer_list<std::uint16_t> units) {
  ByteVec out;
  // Units are written exactly as given, unpaired surrogates included, bypassing any UTF-8
  // decoding.
  for (auto u : units) put_u16(out, u);
  return out;
}

// ---- property sets ----

PropertySet& PropertySet::raw(std::uint32_t prid, ByteView value) {
  // The value is appended bare, with no length, so the caller must supply the bytes the property
  // ID's type expects. IDs and data are kept in two lists that stay in the same order.
  prids_.push_back(prid);
  put(data_, value);
  return *this;
}

PropertySet& PropertySet::blob(std::uint32_t prid, ByteView data) {
  prids_.push_back(prid);
  // Variable-length data carries a four-byte length first.
  put_u32(data_, static_cast<std::uint32_t>(data.size()));
  put(data_, data);
  return *this;
}

PropertySet& PropertySet::unicode_text(std::string_view utf8) {
  // The text, title and page title setters store UTF-16LE text as a length-prefixed blob under a
  // fixed property.
  return blob(prop::kRichEditTextUnicode, view(utf16le(utf8)));
}
PropertySet& PropertySet::title(std::string_view utf8) { return blob(prop::kCachedTitleString, view(utf16le(utf8))); }
PropertySet& PropertySet::page_title(std::string_view utf8) {
  return blob(prop::kCachedTitleStringFromPage, view(utf16le(utf8)));
}
PropertySet& PropertySet::extended_ascii(ByteView bytes) { return blob(prop::kTextExtendedAscii, bytes); }

PropertySet& PropertySet::u32(std::uint32_t number, std::uint32_t v) {
  // The ID is built from number and the type passed to prop::id; its data is four bytes.
  prids_.push_back(prop::id(number, 0x5));
  put_u32(data_, v);
  return *this;
}

PropertySet& PropertySet::nested(const PropertySet& child, std::uint32_t number) {
  prids_.push_back(prop::id(number, 0x11));
  // The child set's whole encoding is placed inline, with no length in front.
  put(data_, view(child.bytes()));
  return *this;
}

PropertySet& PropertySet::array(const std::vector<PropertySet>& elements, std::uint32_t number) {
  prids_.push_back(prop::id(number, 0x10));
  // The element count always comes first. Only a non-empty array then writes one ID, for number +
  // 1, and the elements back to back, so an empty array is just a count of zero.
  put_u32(data_, static_cast<std::uint32_t>(elements.size()));
  if (!elements.empty()) {
    put_u32(data_, prop::id(number + 1, 0x11));
    for (const auto& e : elements) put(data_, view(e.bytes()));
  }
  return *this;
}

ByteVec PropertySet::bytes() const {
  ByteVec out;
  // Reserves the exact size: two bytes of count, four per ID, then the data.
  out.reserve(2 + 4 * prids_.size() + data_.size());
  // The count is a 16-bit field, so more than 65535 IDs would wrap.
  put_u16(out, static_cast<std::uint16_t>(prids_.size()));
  for (auto p : prids_) put_u32(out, p);
  put(out, view(data_));
  return out;
}

ByteVec object_prop_set(const PropertySet& body) {
  ByteVec streams;
  // A fixed four-byte word written as the streams part when the caller gives none.
  put_u32(streams, 0x80000000u);
  return object_prop_set(view(streams), body);
}

ByteVec object_prop_set(ByteView streams, const PropertySet& body) {
  ByteVec out(streams.begin(), streams.end());
  put(out, view(body.bytes()));
  return out;
}

ByteVec text_object(std::string_view text, std::optional<std::string_view> title) {
  PropertySet set;
  set.unicode_text(text);
  if (title) set.title(*title);
  return object_prop_set(set);
}

// ---- revision store ----

ByteVec chunk_reference(Ref ref, unsigned stp_format, unsigned cb_format) {
  ByteVec out;
  // The low two bits of stp_format choose the offset width. Forms 2 and 3 store the offset divided
  // by 8, so it must be a multiple of 8 to survive; offset 4096 in form 2 is written as the u16
  // 512.
  switch (stp_format & 3) {
    case 0: put_u64(out, ref.stp); break;
    case 1: put_u32(out, static_cast<std::uint32_t>(ref.stp)); break;
    case 2: put_u16(out, static_cast<std::uint16_t>(ref.stp / 8)); break;
    default: put_u32(out, static_cast<std::uint32_t>(ref.stp / 8)); break;
  }
  // cb_format works the same way: a u32 or a u64, or the size divided by 8 as a u8 or u16. Size
  // 200 in form 2 is written as 25.
  switch (cb_format & 3) {
    case 0: put_u32(out, static_cast<std::uint32_t>(ref.cb)); break;
    case 1: put_u64(out, ref.cb); break;
    case 2: put_u8(out, static_cast<std::uint8_t>(ref.cb / 8)); break;
    default: put_u16(out, static_cast<std::uint16_t>(ref.cb / 8)); break;
  }
  return out;
}

// Header and body laid into a vector sized up front (GCC 12 at -O3 misreads an insert after
// push_backs as an overflow).
static ByteVec node_bytes(std::uint32_t header, ByteView body) {
  // Writes the header into the first four bytes, low byte first, with the body after it.
  ByteVec out(4 + body.size());
  for (int i = 0; i < 4; ++i) out[i] = std::byte(static_cast<unsigned char>(header >> (8 * i)));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

ByteVec file_node_with_size(std::uint32_t id, std::uint32_t size, std::uint32_t base_type, ByteView body) {
  // The Size field is taken from the caller, not measured from the body, so it may disagree with
  // the bytes that follow. The reference format bits, 23 to 26, are left zero.
  return node_bytes((id & 0x3FF) | ((size & 0x1FFF) << 10) | ((base_type & 0xF) << 27), body);
}

ByteVec file_node(std::uint32_t id, std::uint32_t base_type, ByteView body, unsigned stp_format, unsigned cb_format) {
  // The Size field counts the four-byte header. A 12-byte body gives 16, stored as 16 << 10;
  // anything over 8191 throws.
  const std::uint64_t size = 4 + body.size();
  if (size > 0x1FFF) throw std::length_error("file node larger than its 13-bit Size field");
  return node_bytes((id & 0x3FF) | (static_cast<std::uint32_t>(size) << 10) | ((stp_format & 3) << 23) |
                        ((cb_format & 3) << 25) | ((base_type & 0xF) << 27),
                    body);
}

ByteVec list_reference(std::uint32_t id, Ref ref, unsigned stp_format, unsigned cb_format) {
  // A base type of 2 with a chunk reference as the body, written in the same formats as the node's
  // header claims.
  return file_node(id, 2, view(chunk_reference(ref, stp_format, cb_format)), stp_format, cb_format);
}

ByteVec object_declaration(std::uint32_t id, Ref ref, std::uint32_t base_type, unsigned stp_format,
                           unsigned cb_format) {
  ByteVec body = chunk_reference(ref, stp_format, cb_format);
  put_u32(body, 0x00000101);  // CompactID of the object
  put_u32(body, 0x00060001);  // JCID
  put_u8(body, 0);            // fHasOidReferences, fHasOsidReferences
  // The two large-count IDs take a four-byte reference count and the rest a single byte, each set
  // to 1.
  const bool large =
      id == node::kObjectDeclaration2LargeRefCount || id == node::kReadOnlyObjectDeclaration2LargeRefCount;
  if (large)
    put_u32(body, 1);
  else
    put_u8(body, 1);  // cRef
  if (id == node::kReadOnlyObjectDeclaration2RefCount || id == node::kReadOnlyObjectDeclaration2LargeRefCount)
    body.insert(body.end(), 16, std::byte{0xAB});  // MD5 of the object's data
  return file_node(id, base_type, view(body), stp_format, cb_format);
}

// Points at offset 0 with size 0.
ByteVec encryption_key_node() { return file_node(node::kObjectDataEncryptionKeyV2, 1, view(chunk_reference({0, 0}))); }
ByteVec chunk_terminator() { return file_node(node::kChunkTerminator, 0, {}); }
ByteVec filler_node(std::uint32_t size) {
  // size is the node's total length with its header, so filler_node(16) writes 12 zero bytes.
  // Below 4 it writes the bare header.
  return file_node(node::kRevisionManifestStart, 0, view(ByteVec(size < 4 ? 0 : size - 4, std::byte{0})));
}

// Starts with a 1024-byte zeroed header: the file type GUID at offset 0, the format GUID at 48,
// and a nil root.
RevisionStore::RevisionStore(bool toc) : bytes_(1024, std::byte{0}) {
  const Guid& type = toc ? kTocFileTypeGuid : kSectionFileTypeGuid;
  std::copy_n(reinterpret_cast<const std::byte*>(type.data()), 16, bytes_.begin());
  std::copy_n(reinterpret_cast<const std::byte*>(kRevisionStoreFormatGuid.data()), 16, bytes_.begin() + 48);
  set_root(kNilRef);
}

Ref RevisionStore::append(ByteView bytes, std::uint64_t align) {
  // Pads the start up to a multiple of align. With a 1030-byte store and align 8, the data starts
  // at 1032.
  if (align > 1) bytes_.resize((bytes_.size() + align - 1) / align * align, std::byte{0});
  Ref where{bytes_.size(), bytes.size()};
  put(bytes_, bytes);
  if (align > 1) {
    where.cb = (where.cb + align - 1) / align * align;
    bytes_.resize(where.stp + where.cb, std::byte{0});
  }
  return where;
}

Ref RevisionStore::add_fragment(const std::vector<ByteVec>& nodes, Ref next, std::uint64_t min_cb) {
  ByteVec laid_out;
  // Node bytes are laid end to end with nothing between them.
  for (const auto& n : nodes) put(laid_out, view(n));
  return add_fragment_bytes(view(laid_out), next, min_cb);
}

Ref RevisionStore::add_fragment_bytes(ByteView nodes, Ref next, std::uint64_t min_cb) {
  // Layout: the magic, a list ID and a fragment sequence (0x10 and 0 here for every fragment), the
  // nodes, zero padding, a 12-byte next reference, then the footer.
  const std::uint64_t stp = bytes_.size();
  put_u64(bytes_, kFragmentMagic);
  put_u32(bytes_, 0x10);  // FileNodeListID
  put_u32(bytes_, 0);     // nFragmentSequence
  put(bytes_, nodes);
  // The 20 counts the next reference and footer still to come. 30 node bytes give 16 + 30 + 20 =
  // 66, so a min_cb of 100 adds 34 zeros.
  const std::uint64_t used = bytes_.size() - stp + 20;
  if (used < min_cb) bytes_.insert(bytes_.end(), min_cb - used, std::byte{0});
  put_u64(bytes_, next.stp);
  put_u32(bytes_, static_cast<std::uint32_t>(next.cb));
  put_u64(bytes_, kFragmentFooter);
  // The Ref covers the whole fragment, header to footer, which set_next relies on to find the next
  // reference.
  return {stp, bytes_.size() - stp};
}

void RevisionStore::set_next(Ref fragment, Ref next) {
  // The next reference sits in the 20 bytes before the end: its offset at cb - 20, its size at cb
  // - 12, then the 8-byte footer.
  patch_u64(bytes_, fragment.stp + fragment.cb - 20, next.stp);
  patch_u32(bytes_, fragment.stp + fragment.cb - 12, static_cast<std::uint32_t>(next.cb));
}

Ref RevisionStore::add_list(const std::vector<std::vector<ByteVec>>& fragments) {
  // An empty list of fragments returns kNilRef.
  Ref first = kNilRef, previous = kNilRef;
  for (const auto& nodes : fragments) {
    const Ref r = add_fragment(nodes);
    // A nonzero cb marks that an earlier fragment exists, since every fragment is at least 36
    // bytes. Each new fragment is linked from the one before, and the first is returned.
    if (previous.cb)
      set_next(previous, r);
    else
      first = r;
    previous = r;
  }
  return first;
}

void RevisionStore::set_root(Ref root) {
  // The root reference lives at fixed header offsets: its offset at 172 and its size at 180.
  patch_u64(bytes_, 172, root.stp);
  patch_u32(bytes_, 180, static_cast<std::uint32_t>(root.cb));
}

void set_expected_length(ByteVec& file, std::uint64_t length) {
  // Overwrites the stored length, so a test can make it disagree with the file's real size.
  patch_u64(file, onestore::kExpectedFileLengthOffset, length);
}

// ---- packaging ----

ByteVec compact_u64(std::uint64_t v) {
  ByteVec out;
  // Zero is a single zero byte.
  if (v == 0) {
    put_u8(out, 0);
    return out;
  }
  // Uses the fewest bytes n with v below 2^(7n), shifting v left by n and setting bit n - 1 as the
  // length marker. 300 needs n = 2: 1200 | 2 = 0x04B2, written B2 04.
  for (unsigned n = 1; n <= 7; ++n) {
    if (v < (std::uint64_t{1} << (7 * n))) {
      const std::uint64_t encoded = (v << n) | (std::uint64_t{1} << (n - 1));
      for (unsigned i = 0; i < n; ++i) put_u8(out, static_cast<std::uint8_t>(encoded >> (8 * i)));
      return out;
    }
  }
  // Values of 2^49 or more take the nine-byte form.
  return compact_u64_9(v);
}

ByteVec compact_u64_9(std::uint64_t v) {
  ByteVec out;
  // A marker byte then all eight bytes of the value. Calling this directly gives a longer form
  // than the value needs.
  put_u8(out, 0x80);
  put_u64(out, v);
  return out;
}

ByteVec extended_guid(std::size_t size, std::uint8_t fill) {
  ByteVec out;
  switch (size) {
    case 1: put_u8(out, 0x00); return out;
    case 17: put_u8(out, 0x04 | 0x08); break;  // 5-bit value form
    case 18: put_u8(out, 0x20 | 0x40); break;  // 10-bit value form, low byte
    case 19: put_u8(out, 0x40 | 0x80); break;  // 17-bit value form, low byte
    case 21: put_u8(out, 0x80); break;         // 32-bit value form
    default: throw std::invalid_argument("Extended GUIDs are 1, 17, 18, 19 or 21 bytes");
  }
  // Any size other than 1 is a marker byte followed by size - 1 bytes of fill; 17 gives the marker
  // and 16 fill bytes.
  out.insert(out.end(), size - 1, std::byte{fill});
  return out;
}

// A 68-byte zeroed header holding the file type GUID at 0 and the format GUID at 48.
Packaging::Packaging(bool toc) : bytes_(68, std::byte{0}) {
  const Guid& type = toc ? kTocFileTypeGuid : kSectionFileTypeGuid;
  std::copy_n(reinterpret_cast<const std::byte*>(type.data()), 16, bytes_.begin());
  std::copy_n(reinterpret_cast<const std::byte*>(kPackagingFormatGuid.data()), 16, bytes_.begin() + 48);
}

Packaging& Packaging::object(std::uint32_t type, ByteView data, bool compound, Header form) {
  // The header size is taken from the data, so a forced Header::Bits16 with long data writes a
  // truncated length.
  put_stream_header(bytes_, type, data.size(), compound, form);
  put(bytes_, data);
  return *this;
}

Packaging& Packaging::end(bool wide) {
  // A two-byte or one-byte end marker for a data element; the 1 in the low bits of the narrow form
  // tells it apart from a 16-bit stream header, whose lowest bit is 0.
  if (wide)
    put_u16(bytes_, 0x0003 | (stream::kDataElement << 2));
  else
    put_u8(bytes_, 0x01 | (stream::kDataElement << 2));
  return *this;
}

Packaging& Packaging::raw(ByteView bytes) {
  put(bytes_, bytes);
  return *this;
}

Packaging& Packaging::declare(std::uint64_t partition) {
  // Every declaration uses the same 17-byte Extended GUID filled with the default fill byte.
  ByteVec data = extended_guid(17);
  put(data, view(compact_u64(partition)));
  put(data, view(compact_u64(0)));  // object data size
  put(data, view(compact_u64(0)));  // object references
  put(data, view(compact_u64(0)));  // cell references
  return object(stream::kObjectDeclare, view(data));
}

Packaging& Packaging::declare_blob() {
  ByteVec data = extended_guid(17);
  // Uses the same GUID filled with 0x33 that blob_reference writes, which is what pairs each
  // declared blob with its reference.
  put(data, view(extended_guid(17, 0x33)));  // the BLOB's Extended GUID
  put(data, view(compact_u64(1)));
  return object(stream::kObjectBlobDataDeclaration, view(data));
}

Packaging& Packaging::object_data(ByteView prop_set) {
  ByteVec data = compact_u64(0);    // object Extended GUID array
  put(data, view(compact_u64(0)));  // Cell ID array
  // The property set is length-prefixed so its end is known.
  put(data, view(compact_u64(prop_set.size())));
  put(data, prop_set);
  return object(stream::kObjectData, view(data));
}

Packaging& Packaging::blob_reference() {
  ByteVec data = compact_u64(0);
  put(data, view(compact_u64(0)));
  put(data, view(extended_guid(17, 0x33)));
  return object(stream::kObjectDataBlobReference, view(data));
}

Packaging& Packaging::excluded_data() {
  ByteVec data = compact_u64(0);
  put(data, view(compact_u64(0)));
  put(data, view(compact_u64(0)));  // size of the excluded data
  return object(stream::kObjectExcludedData, view(data));
}

Packaging& Packaging::blob(ByteView bytes) {
  const ByteVec length = compact_u64(bytes.size());
  // The stream's length covers the compact length prefix as well as the data. A 256 KiB file gives
  // a three-byte prefix, so 262147 bytes, past 0x7FFF, and the wide header with a compact length.
  put_stream_header(bytes_, stream::kObjectDataBlob, length.size() + bytes.size(), false, Header::Auto);
  put(bytes_, view(length));
  put(bytes_, bytes);
  return *this;
}

// ---- whole files ----

ByteVec revision_store_with_texts(const std::vector<TextSpec>& texts, bool toc) {
  // Lists are built innermost first because each outer list needs the Ref of the one it names:
  // objects, then the object group, revision manifest, object space and root.
  RevisionStore store(toc);
  std::vector<ByteVec> declarations;
  for (const auto& t : texts) {
    // Each text object is appended as raw bytes and declared by its Ref.
    const Ref object =
        store.append(view(text_object(t.text, t.title ? std::optional<std::string_view>(*t.title) : std::nullopt)));
    declarations.push_back(object_declaration(node::kObjectDeclaration2RefCount, object));
  }
  // The terminator closes the group's node list after the declarations.
  declarations.push_back(chunk_terminator());
  const Ref group = store.add_list({declarations});
  const Ref revision = store.add_list({{filler_node(), list_reference(node::kObjectGroupListReference, group)}});
  const Ref space = store.add_list({{list_reference(node::kRevisionManifestListReference, revision)}});
  store.set_root(store.add_list({{list_reference(node::kObjectSpaceManifestListReference, space)}}));
  return store.finish();
}

ByteVec packaging_with(const std::vector<TextSpec>& texts, const std::vector<ByteVec>& blobs, bool toc) {
  Packaging p(toc);
  // Declarations for all texts come before those for all blobs, and the group data gives object
  // data and blob references in that same order.
  p.begin_package();
  p.begin_data_element();
  p.begin_declarations();
  for (std::size_t i = 0; i < texts.size(); ++i) p.declare(1);
  for (std::size_t i = 0; i < blobs.size(); ++i) p.declare_blob();
  p.end();
  p.begin_group_data();
  for (const auto& t : texts)
    p.object_data(view(text_object(t.text, t.title ? std::optional<std::string_view>(*t.title) : std::nullopt)));
  for (std::size_t i = 0; i < blobs.size(); ++i) p.blob_reference();
  // These two ends close the group data and then its data element.
  p.end();
  p.end();
  // Each file gets its own data element after the first one.
  for (const auto& b : blobs) {
    p.begin_data_element();
    p.blob(view(b));
    p.end();
  }
  // Closes the package begun first.
  p.end();
  return p.finish();
}

ByteVec tiny_png() {
  return bytes_of({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                   0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                   0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78,
                   0x9C, 0x63, 0xF8, 0xDF, 0xC0, 0x00, 0x00, 0x04, 0x01, 0x01, 0x80, 0xC5, 0x2A, 0x18,
                   0x5D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
}

ByteVec signature_blob(std::string_view kind, std::size_t size) {
  ByteVec out;
  std::size_t at = 0;
  std::string_view sig;
  std::string_view second;
  std::size_t second_at = 0;
  // Each kind puts its signature at at and, for some, a second marker at second_at. "unknown"
  // writes none; any other name throws.
  if (kind == "PNG")
    sig = "\x89PNG\r\n\x1A\n";
  else if (kind == "JPEG")
    sig = "\xFF\xD8\xFF\xE0";
  else if (kind == "GIF")
    sig = "GIF89a";
  else if (kind == "BMP")
    sig = "BM";
  else if (kind == "PDF")
    sig = "%PDF-1.7";
  else if (kind == "WMF")
    sig = "\xD7\xCD\xC6\x9A";
  else if (kind == "EMF") {
    sig = std::string_view("\x01\x00\x00\x00", 4);
    second = " EMF";
    second_at = 40;
  } else if (kind == "ZIP/Office")
    sig = "PK\x03\x04";
  else if (kind == "OLE-document")
    sig = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  else if (kind == "MP4/ISO-media") {
    sig = "ftypisom";
    at = 4;
  } else if (kind == "WAV") {
    sig = "RIFF";
    second = "WAVE";
    second_at = 8;
  } else if (kind == "WEBP") {
    sig = "RIFF";
    second = "WEBP";
    second_at = 8;
  } else if (kind != "unknown")
    throw std::invalid_argument("no such signature kind");
  // The result grows past size when that is too small to hold the signatures.
  const std::size_t need = std::max({size, at + sig.size(), second.empty() ? 0 : second_at + second.size()});
  out.assign(need, std::byte{0x00});
  for (std::size_t i = 0; i < sig.size(); ++i) out[at + i] = std::byte(static_cast<unsigned char>(sig[i]));
  for (std::size_t i = 0; i < second.size(); ++i) out[second_at + i] = std::byte(static_cast<unsigned char>(second[i]));
  // A recognisable but varied body, so that copies can be told apart from the input.
  for (std::size_t i = std::max(at + sig.size(), second.empty() ? 0 : second_at + second.size()); i < need; ++i)
    out[i] = std::byte(static_cast<unsigned char>(i * 131 + 7));
  return out;
}

ByteVec big_section(std::size_t blob_bytes, int pages, bool all_unknown) {
  constexpr std::size_t kBlob = 512 * 1024;
  // One file per 512 KiB, at least one: 3 MiB gives 6, anything under 1 MiB gives 1.
  const std::size_t blobs = std::max<std::size_t>(1, blob_bytes / kBlob);
  std::vector<TextSpec> texts;
  for (int i = 1; i <= pages; ++i) {
    texts.push_back({"Line one of page " + std::to_string(i) + ".\nA second line with some more words in it.\n",
                     "Page " + std::to_string(i)});
  }
  // Files take these kinds in turn, starting again after the eighth.
  const char* kinds[] = {"PNG", "JPEG", "ZIP/Office", "PDF", "PNG", "WAV", "GIF", "unknown"};
  std::vector<ByteVec> payload;
  payload.reserve(blobs);
  // A fixed seed makes each call produce the same bytes.
  XorShift64 next(0x9E3779B97F4A7C15u);
  for (std::size_t i = 0; i < blobs; ++i) {
    ByteVec blob = signature_blob(all_unknown ? "unknown" : kinds[i % std::size(kinds)], kBlob);
    // Noise after the signature, so nothing compresses or repeats.
    for (std::size_t k = 64; k + 8 <= blob.size(); k += 8) {
      const std::uint64_t noise = next();
      for (int b = 0; b < 8; ++b) blob[k + b] = std::byte(static_cast<unsigned char>(noise >> (8 * b)));
    }
    payload.push_back(std::move(blob));
  }
  return packaging_with(texts, payload);
}

void write_file(const std::filesystem::path& path, ByteView bytes) {
  // trunc replaces any earlier content. The stream is checked only after the write, which also
  // catches a failed open.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

ByteVec read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  // The size comes from seeking to the end, then the read starts again from the beginning.
  in.seekg(0, std::ios::end);
  ByteVec out(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

ByteVec escape_heavy_section(char c, std::size_t text_bytes, std::size_t pages) {
  // Zero pages is raised to one, so the division below never divides by zero.
  pages = std::max<std::size_t>(pages, 1);
  std::vector<TextSpec> texts;
  texts.reserve(pages);
  for (std::size_t i = 0; i < pages; ++i) {
    // The first text_bytes % pages pages take one extra byte: 10 bytes over 3 pages give 4, 3 and
    // 3.
    const std::size_t share = text_bytes / pages + (i < text_bytes % pages ? 1 : 0);
    texts.push_back({std::string(share, c), std::string(40, c)});
  }
  return revision_store_with_texts(texts);
}

}  // namespace pagefold::fixture
