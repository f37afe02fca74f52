/*
 * Recognises file types from their leading bytes by walking one ordered table of rows, each
 * holding a signature, a minimum length and up to two byte patterns at fixed offsets. carries
 * judges one row: the length check first, then the first pattern or its offset-0 alternative, then
 * the second pattern if it is non-empty. identify_embedded_file and identify_picture each return
 * the first row in table order whose signature carries the matching flag and whose patterns match.
 * is_picture_kind asks the same table by kind name instead of by bytes.
 */
#include "pagefold/pictures/signatures.hpp"

#include <array>
#include <cstring>

#include "pagefold/bytes.hpp"

namespace pagefold {
namespace {

// One expected byte run, counted from the blob's start; an empty run stands for no pattern, as in
// the unused second slot.
struct Pattern {
  std::size_t offset;
  std::string_view bytes;
};

// shortest is checked before any pattern, so it must cover the farthest byte any pattern reads:
// EMF's second pattern is 4 bytes at offset 40, hence 44.
struct Row {
  FileSignature signature;
  std::size_t shortest;
  std::array<Pattern, 2> all;         // every non-empty pattern must match
  std::string_view alternative = {};  // at offset 0, accepted in place of all[0]
};

using namespace std::string_view_literals;

// Rows are tried in order: a blob that starts like a BMP is a BMP whatever follows.
constexpr std::array kTable{
    Row{{"PNG", "png", ImageFormat::Png}, 8, {{{0, "\x89PNG\r\n\x1A\n"sv}, {}}}},
    Row{{"JPEG", "jpg", ImageFormat::Jpeg}, 3, {{{0, "\xFF\xD8\xFF"sv}, {}}}},
    Row{{"GIF", "gif", ImageFormat::Gif}, 6, {{{0, "GIF87a"sv}, {}}}, "GIF89a"sv},
    Row{{"BMP", "bmp", ImageFormat::Bmp}, 2, {{{0, "BM"sv}, {}}}},
    Row{{"PDF", "pdf", {}}, 5, {{{0, "%PDF-"sv}, {}}}},
    Row{{"WMF", "wmf", {}}, 4, {{{0, "\xD7\xCD\xC6\x9A"sv}, {}}}},
    Row{{"EMF", "emf", {}}, 44, {{{0, "\x01\x00\x00\x00"sv}, {40, " EMF"sv}}}},
    Row{{"ZIP/Office", "zip", {}}, 4, {{{0, "PK\x03\x04"sv}, {}}}},
    Row{{"OLE-document", "bin", {}}, 8, {{{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}, {}}}},
    Row{{"MP4/ISO-media", "mp4", {}}, 12, {{{4, "ftyp"sv}, {}}}},
    Row{{"WAV", "wav", {}}, 12, {{{0, "RIFF"sv}, {8, "WAVE"sv}}}},
    Row{{"WEBP", "webp", {}}, 12, {{{0, "RIFF"sv}, {8, "WEBP"sv}}}},
    Row{{"TIFF", "tif", ImageFormat::Tiff, false}, 4, {{{0, "II\x2A\x00"sv}, {}}}, "MM\x00\x2A"sv},
};

// memcmp is reached only when fits accepts sig.size() bytes at offset in the blob.
bool matches(Bytes blob, std::size_t offset, std::string_view sig) {
  return fits(blob, offset, sig.size()) && std::memcmp(blob.data() + offset, sig.data(), sig.size()) == 0;
}

// GIF89a as an example: GIF87a fails, the alternative matches at 0, and the empty second slot
// leaves ok true. WAV and WEBP share RIFF at 0, so only the pattern at offset 8 tells them apart.
bool carries(const Row& row, Bytes blob) {
  if (blob.size() < row.shortest) return false;
  bool ok = matches(blob, row.all[0].offset, row.all[0].bytes) ||
            (!row.alternative.empty() && matches(blob, 0, row.alternative));
  if (ok && !row.all[1].bytes.empty()) ok = matches(blob, row.all[1].offset, row.all[1].bytes);
  return ok;
}

}  // namespace

// An empty blob fails every row's length check, since no row's shortest is 0, so the result is
// nullopt.
std::optional<FileSignature> identify_embedded_file(std::span<const std::byte> blob) noexcept {
  for (const Row& row : kTable) {
    if (row.signature.embedded && carries(row, blob)) return row.signature;
  }
  return std::nullopt;
}

std::optional<FileSignature> identify_picture(std::span<const std::byte> bytes) noexcept {
  for (const Row& row : kTable) {
    if (row.signature.picture && carries(row, bytes)) return row.signature;
  }
  return std::nullopt;
}

// Compares kind exactly as given, so case matters, and needs both flags on the same row.
bool is_picture_kind(std::string_view kind) noexcept {
  for (const Row& row : kTable) {
    if (row.signature.embedded && row.signature.picture && row.signature.kind == kind) return true;
  }
  return false;
}

}  // namespace pagefold
