// Writes synthetic OneNote section files for tests, fuzz seeds, benchmarks and the demo
// section: the desktop revision store ([MS-ONESTORE]) and the OneDrive-format packaging
// ([MS-ONESTORE] 2.8 with [MS-FSSHTTPB] stream objects), byte by byte.
//
// Quick use:
//   auto one = fixture::revision_store_with_texts({{"Page text", "Title"}});
//   auto pkg = fixture::packaging_with({{"Page text", "Title"}}, {png_bytes});
// Finer control: PropertySet + object_prop_set for one object's bytes, RevisionStore for
// fragments and file nodes, Packaging for stream objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagefold::fixture {

using ByteVec = std::vector<std::byte>;
using ByteView = std::span<const std::byte>;

// ---- little-endian pieces -------------------------------------------------------------
void put_u8(ByteVec& out, std::uint8_t v);
void put_u16(ByteVec& out, std::uint16_t v);
void put_u32(ByteVec& out, std::uint32_t v);
void put_u64(ByteVec& out, std::uint64_t v);
void put(ByteVec& out, ByteView bytes);
void put(ByteVec& out, std::string_view raw);  // the chars as bytes, no terminator
ByteVec bytes_of(std::string_view raw);
ByteVec bytes_of(std::initializer_list<int> values);  // e.g. bytes_of({0x48, 0x00})
ByteView view(const ByteVec& v);
ByteVec repeat(const ByteVec& piece, std::size_t times);

// ---- text ---------------------------------------------------------------------------------
ByteVec utf16le(std::string_view utf8);  // UTF-8 in (ED A0..BF xx: a lone surrogate), UTF-16LE out, no terminator
ByteVec utf16le_units(std::initializer_list<std::uint16_t> units);

// ---- property sets ([MS-ONESTORE] 2.6) --------------------------------------------------
namespace prop {
inline constexpr std::uint32_t kRichEditTextUnicode = 0x1C001C22;
inline constexpr std::uint32_t kCachedTitleString = 0x1C001CF3;
inline constexpr std::uint32_t kCachedTitleStringFromPage = 0x1C001D3C;
inline constexpr std::uint32_t kTextExtendedAscii = 0x1C003498;
// A PropertyID with the given id (bits 0-25) and type (bits 26-30).
constexpr std::uint32_t id(std::uint32_t number, std::uint32_t type, bool bool_value = false) {
  return (number & 0x3FFFFFF) | ((type & 0x1F) << 26) | (bool_value ? 0x80000000u : 0u);
}
}  // namespace prop

class PropertySet {
 public:
  // Any property, with its rgData bytes exactly as given.
  PropertySet& raw(std::uint32_t prid, ByteView value = {});
  // Type 0x7: 4-byte length, then the data.
  PropertySet& blob(std::uint32_t prid, ByteView data);
  PropertySet& unicode_text(std::string_view utf8);                              // RichEditTextUnicode
  PropertySet& title(std::string_view utf8);                                     // CachedTitleString
  PropertySet& page_title(std::string_view utf8);                                // CachedTitleStringFromPage
  PropertySet& extended_ascii(ByteView bytes);                                   // TextExtendedAscii, raw bytes
  PropertySet& u32(std::uint32_t number, std::uint32_t v);                       // a FourBytesOfData property
  PropertySet& nested(const PropertySet& child, std::uint32_t number = 0x1234);  // type 0x11
  PropertySet& array(const std::vector<PropertySet>& elements, std::uint32_t number = 0x1235);  // type 0x10

  std::size_t size() const { return prids_.size(); }
  ByteVec bytes() const;  // cProperties, rgPrids, rgData

 private:
  std::vector<std::uint32_t> prids_;
  ByteVec data_;
};

// One object's bytes (ObjectSpaceObjectPropSet): an OIDs stream header without ids and
// without an OSIDs stream (0x80000000), then the property set.
ByteVec object_prop_set(const PropertySet& body);
// The same with the id streams given as raw bytes (stream headers and ids).
ByteVec object_prop_set(ByteView streams, const PropertySet& body);
// The usual text object: text, and a cached title when given.
ByteVec text_object(std::string_view text, std::optional<std::string_view> title = std::nullopt);

// ---- revision store ([MS-ONESTORE] 2.3-2.5) --------------------------------------------
struct Ref {
  std::uint64_t stp = 0;
  std::uint64_t cb = 0;
};
inline constexpr Ref kNilRef{~std::uint64_t{0}, 0};

namespace node {
inline constexpr std::uint32_t kObjectSpaceManifestListReference = 0x008;
inline constexpr std::uint32_t kRevisionManifestListReference = 0x010;
inline constexpr std::uint32_t kObjectGroupListReference = 0x0B0;
inline constexpr std::uint32_t kFileDataStoreListReference = 0x090;
inline constexpr std::uint32_t kObjectDeclaration2RefCount = 0x0A4;
inline constexpr std::uint32_t kObjectDeclaration2LargeRefCount = 0x0A5;
inline constexpr std::uint32_t kReadOnlyObjectDeclaration2RefCount = 0x0C4;
inline constexpr std::uint32_t kReadOnlyObjectDeclaration2LargeRefCount = 0x0C5;
inline constexpr std::uint32_t kObjectDataEncryptionKeyV2 = 0x07C;
inline constexpr std::uint32_t kChunkTerminator = 0x0FF;
inline constexpr std::uint32_t kRevisionManifestStart = 0x01E;  // stepped over by the reader
}  // namespace node

// The FileNodeChunkReference bytes of `ref` in the given stp and cb formats (0 to 3); the
// compressed formats 2 and 3 store the values divided by 8.
ByteVec chunk_reference(Ref ref, unsigned stp_format = 0, unsigned cb_format = 0);

// A file node: its 4-byte header (Size covers header and body) followed by `body`.
ByteVec file_node(std::uint32_t id, std::uint32_t base_type, ByteView body, unsigned stp_format = 0,
                  unsigned cb_format = 0);
// A node header with an explicit Size field, whatever the body's length (for bad sizes).
ByteVec file_node_with_size(std::uint32_t id, std::uint32_t size, std::uint32_t base_type, ByteView body = {});
ByteVec list_reference(std::uint32_t id, Ref ref, unsigned stp_format = 0, unsigned cb_format = 0);
// An object declaration: the reference, then a CompactID and a reference count as the
// real nodes carry them (the reader does not read those).
ByteVec object_declaration(std::uint32_t id, Ref ref, std::uint32_t base_type = 1, unsigned stp_format = 0,
                           unsigned cb_format = 0);
ByteVec encryption_key_node();
ByteVec chunk_terminator();
ByteVec filler_node(std::uint32_t size = 4);  // a node the reader steps over

class RevisionStore {
 public:
  explicit RevisionStore(bool toc = false);

  // Appends bytes at the end of the file; answers where they landed. With `align` > 1 the
  // offset and the length are padded to multiples of it (for the compressed reference
  // formats, which count in units of 8 bytes).
  Ref append(ByteView bytes, std::uint64_t align = 1);
  // Appends a FileNodeListFragment holding `nodes` back to back, padded with zero bytes
  // so that the fragment is at least `min_cb` bytes long, with `next` as its next
  // fragment reference. Answers the fragment's reference.
  Ref add_fragment(const std::vector<ByteVec>& nodes, Ref next = kNilRef, std::uint64_t min_cb = 0);
  // The same with the nodes already laid out back to back (fast for millions of nodes).
  Ref add_fragment_bytes(ByteView nodes, Ref next = kNilRef, std::uint64_t min_cb = 0);
  // Rewrites the next-fragment reference of a fragment already added.
  void set_next(Ref fragment, Ref next);
  // A list: the fragments chained in order; answers the first one's reference.
  Ref add_list(const std::vector<std::vector<ByteVec>>& fragments);
  void set_root(Ref root);
  // Raw access for damaging a file on purpose.
  ByteVec& bytes() { return bytes_; }
  const ByteVec& finish() const { return bytes_; }

 private:
  ByteVec bytes_;
};

inline constexpr std::uint64_t kFragmentOverhead = 36;  // header 16 + next reference 12 + footer 8

// Rewrites the header's expected file length (cbExpectedFileLength) of a finished file.
void set_expected_length(ByteVec& file, std::uint64_t length);

// ---- packaging ([MS-ONESTORE] 2.8, [MS-FSSHTTPB] stream objects) -----------------------
namespace stream {
inline constexpr std::uint32_t kDataElement = 0x01;
inline constexpr std::uint32_t kObjectDataBlob = 0x02;
inline constexpr std::uint32_t kObjectExcludedData = 0x03;
inline constexpr std::uint32_t kObjectBlobDataDeclaration = 0x05;
inline constexpr std::uint32_t kObjectData = 0x16;
inline constexpr std::uint32_t kObjectDeclare = 0x18;
inline constexpr std::uint32_t kObjectDataBlobReference = 0x1C;
inline constexpr std::uint32_t kObjectGroupDeclarations = 0x1D;
inline constexpr std::uint32_t kObjectGroupData = 0x1E;
inline constexpr std::uint32_t kPackagingStart = 0x7A;
}  // namespace stream

ByteVec compact_u64(std::uint64_t v);    // shortest form
ByteVec compact_u64_9(std::uint64_t v);  // the 9-byte form (0x80 + 8 bytes)
// An Extended GUID of the given total size: 1 (null), 17, 18, 19 or 21 bytes.
ByteVec extended_guid(std::size_t size = 17, std::uint8_t fill = 0x5A);

enum class Header { Auto, Bits16, Bits32 };

class Packaging {
 public:
  explicit Packaging(bool toc = false);  // the 68-byte header

  // A start header and its data. Auto picks the 16-bit form when type and length fit,
  // else the 32-bit form with a large length from 0x7FFF bytes on.
  Packaging& object(std::uint32_t type, ByteView data = {}, bool compound = false, Header form = Header::Auto);
  Packaging& end(bool wide = false);  // 8-bit end, or 16-bit end
  Packaging& raw(ByteView bytes);

  Packaging& begin_package() { return object(stream::kPackagingStart, {}, true); }
  Packaging& begin_data_element() { return object(stream::kDataElement, {}, true); }
  Packaging& begin_declarations() { return object(stream::kObjectGroupDeclarations, {}, true); }
  Packaging& begin_group_data() { return object(stream::kObjectGroupData, {}, true); }
  Packaging& declare(std::uint64_t partition);  // 0x18: Extended GUID, partition id, then sizes
  Packaging& declare_blob();                    // 0x05
  Packaging& object_data(ByteView prop_set);    // 0x16: no GUIDs, no cells, the property set
  Packaging& blob_reference();                  // 0x1C
  Packaging& excluded_data();                   // 0x03
  Packaging& blob(ByteView bytes);              // 0x02: compact length, then the bytes

  ByteVec& bytes() { return bytes_; }
  const ByteVec& finish() const { return bytes_; }

 private:
  ByteVec bytes_;
};

// ---- whole files --------------------------------------------------------------------------
struct TextSpec {
  std::string text;
  std::optional<std::string> title;
};

// A revision store whose root list leads, through an object space manifest list and a
// revision manifest list, to an object group list declaring one object per text.
ByteVec revision_store_with_texts(const std::vector<TextSpec>& texts, bool toc = false);
// A packaging file with one data element declaring one partition-1 object per text, then
// each blob as an Object Data BLOB with its declaration and reference in place.
ByteVec packaging_with(const std::vector<TextSpec>& texts, const std::vector<ByteVec>& blobs = {}, bool toc = false);

// Smallest valid pictures and files that the signature table recognises.
ByteVec tiny_png();
ByteVec signature_blob(std::string_view kind, std::size_t size = 64);  // "PNG", "JPEG", "WAV", ...

// The large section that the run benchmark times, at any size: `pages` titled pages, then
// embedded files of 512 KiB filled with noise, about `blob_bytes` of them. The files are
// mostly of recognised kinds (so recovered, copied and hashed), or all of an unknown kind.
ByteVec big_section(std::size_t blob_bytes, int pages, bool all_unknown);

void write_file(const std::filesystem::path& path, ByteView bytes);
ByteVec read_file(const std::filesystem::path& path);

// A section whose pages are made of one character that the outputs escape (`"`, `&`, `<`,
// `'`), `text_bytes` of it in all, spread evenly over `pages` pages titled with the same
// character (a desktop revision store; the text stored as UTF-16, so the file is about twice
// `text_bytes`). Each page's text is one paragraph, the shape that costs the outputs most.
ByteVec escape_heavy_section(char c, std::size_t text_bytes, std::size_t pages);

}  // namespace pagefold::fixture
