/*
 * Tests attachments::identify by feeding it byte blobs and comparing the "kind/ext" text it
 * yields, or "none" when it yields nothing. One table checks that each fixture signature blob is
 * identified as its own kind with its extension. A second table probes the shortest accepted
 * lengths and near misses, such as cut signatures and neighbouring variants.
 */
#include "readers/attachments.hpp"

#include <gtest/gtest.h>

#include "section_builder.hpp"

namespace pagefold {
namespace {

using namespace fixture;
using namespace std::string_view_literals;

// Joins kind and extension with a slash, so "ZIP/Office" with "zip" reads "ZIP/Office/zip"; an
// empty answer from identify reads "none".
std::string kind_of(const ByteVec& blob) {
  const auto id = attachments::identify(view(blob));
  return id ? std::string(id->kind) + "/" + std::string(id->ext) : "none";
}

// Pads with zero bytes up to `size`, so a signature is tried at an exact length; a start longer
// than `size` is cut to it.
ByteVec padded(std::string_view start, std::size_t size) {
  ByteVec b = bytes_of(start);
  b.resize(size, std::byte{0});
  return b;
}

TEST(Identify, EveryRowWithItsExtension) {
  const struct {
    std::string_view kind;
    std::string want;
  } rows[] = {
      {"PNG", "PNG/png"},
      {"JPEG", "JPEG/jpg"},
      {"GIF", "GIF/gif"},
      {"BMP", "BMP/bmp"},
      {"PDF", "PDF/pdf"},
      {"WMF", "WMF/wmf"},
      {"EMF", "EMF/emf"},
      {"ZIP/Office", "ZIP/Office/zip"},
      {"OLE-document", "OLE-document/bin"},
      {"MP4/ISO-media", "MP4/ISO-media/mp4"},
      {"WAV", "WAV/wav"},
      {"WEBP", "WEBP/webp"},
  };
  for (const auto& r : rows) EXPECT_EQ(kind_of(signature_blob(r.kind)), r.want) << r.kind;
}

TEST(Identify, ShortestLengthsAndNearMisses) {
  // A first byte of 1 and " EMF" at offsets 40 to 43; emf43 drops the last byte and must give
  // "none", so 44 bytes is the shortest EMF.
  ByteVec emf44(44, std::byte{0});
  emf44[0] = std::byte{1};
  for (int i = 0; i < 4; ++i) emf44[40 + i] = std::byte(static_cast<unsigned char>(" EMF"[i]));
  ByteVec emf43(emf44.begin(), emf44.begin() + 43);
  // With "ftyp" at offset 4, 11 bytes are refused and 12 are accepted.
  ByteVec ftyp11 = bytes_of({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4'});
  ByteVec ftyp12 = ftyp11;
  ftyp12.push_back(std::byte{'2'});

  const struct {
    const char* name;
    ByteVec blob;
    std::string want;
  } cases[] = {
      {"empty", {}, "none"},
      {"one byte", bytes_of({0x89}), "none"},
      {"BM in two bytes", bytes_of("BM"), "BMP/bmp"},
      {"JPEG in three bytes", bytes_of({0xFF, 0xD8, 0xFF}), "JPEG/jpg"},
      {"two JPEG bytes", bytes_of({0xFF, 0xD8}), "none"},
      {"PNG cut to seven bytes", bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), "none"},
      {"ftyp in 11 bytes", ftyp11, "none"},
      {"ftyp in 12 bytes", ftyp12, "MP4/ISO-media/mp4"},
      {"EMF in 44 bytes", emf44, "EMF/emf"},
      {"EMF cut to 43 bytes", emf43, "none"},
      {"GIF87a", padded("GIF87a", 6), "GIF/gif"},
      {"GIF88a", padded("GIF88a", 16), "none"},
      {"%PDF without the dash", padded("%PDF1.4", 16), "none"},
      {"RIFF AVI",
       padded("RIFF\x10\x00\x00\x00"
              "AVI "sv,
              16),
       "none"},
      {"RIFF WAVE", padded("RIFF\x10\x00\x00\x00WAVE"sv, 12), "WAV/wav"},
      {"WMF in four bytes", bytes_of({0xD7, 0xCD, 0xC6, 0x9A}), "WMF/wmf"},
      {"PK in four bytes", bytes_of({'P', 'K', 3, 4}), "ZIP/Office/zip"},
      {"PK spanned archive", bytes_of({'P', 'K', 7, 8}), "none"},
      {"OLE cut to seven bytes", bytes_of({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), "none"},
      // Rows are tried in order: a BMP start wins over anything later in the blob.
      {"BM then ftyp",
       padded("BM\x00\x00"
              "ftyp"sv,
              12),
       "BMP/bmp"},
  };
  // The case name goes into the failure message, so a mismatch names its row.
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.blob), c.want) << c.name;
}

}  // namespace
}  // namespace pagefold
