// What the section readers hand to the run driver: a ParsedSection, or one error sentence.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pagefold {

struct TextObject {
  std::string text;                  // UTF-8, untrimmed
  std::optional<std::string> title;  // present only when not blank
  bool read_only = false;
};

// The bytes of one recovered file: a copy, independent of the input. The copies of one
// parse share one block, which goes back to the system in one piece once the last file
// living in it is dropped; any one file may be kept, moved or dropped on its own.
class FileBytes {
 public:
  using value_type = std::byte;
  using iterator = const std::byte*;
  using const_iterator = const std::byte*;

  FileBytes() = default;
  // A block of its own; implicit, so a hand-made record reads as the byte string it holds.
  FileBytes(std::vector<std::byte> bytes);
  // `size` bytes at `data`, which lie inside the block that `keep` holds alive.
  FileBytes(std::shared_ptr<const void> keep, const std::byte* data, std::size_t size) noexcept
      : keep_(std::move(keep)), data_(data), size_(size) {}

  const std::byte* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::byte* begin() const noexcept { return data_; }
  const std::byte* end() const noexcept { return data_ + size_; }
  operator std::span<const std::byte>() const noexcept { return {data_, size_}; }

  // Equal bytes, against anything that reads as a byte string.
  template <class Other>
    requires std::convertible_to<const Other&, std::span<const std::byte>>
  friend bool operator==(const FileBytes& a, const Other& b) noexcept {
    return same_bytes(a, b);
  }

 private:
  static bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept;

  std::shared_ptr<const void> keep_;
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// Copies each source into one fresh block, in one pass that bulk_threads() share.
std::vector<FileBytes> copy_into_one_block(std::span<const std::span<const std::byte>> sources);

struct RecoveredAttachment {
  FileBytes bytes;        // copied out of the input
  std::string_view kind;  // fixed texts of the signature table
  std::string_view ext;
  std::uint64_t index = 0;  // 1-based among recovered attachments
};

struct AttachmentCatalogue {
  std::string_view reason;
  std::uint64_t index = 0;  // 1-based among catalogue entries
  std::uint64_t size = 0;
};

// A file that ends before the end its header or one of its structures declares.
struct CutShort {
  std::uint64_t size = 0;    // bytes the file holds
  std::uint64_t needed = 0;  // the largest end declared, always more than `size`
};

struct ParsedSection {
  std::vector<TextObject> text_objects;
  std::vector<RecoveredAttachment> attachments;
  std::vector<AttachmentCatalogue> catalogue;
  std::uint64_t objects_seen = 0;
  bool is_toc = false;
  bool is_packaging = false;
  bool password_protected = false;
  std::optional<CutShort> cut_short;
};

// A reader's answer: the section, or one lower-case sentence without a closing full stop.
using ParseResult = std::expected<ParsedSection, std::string>;

namespace sentences {
inline constexpr std::string_view kStoreTooSmall =
    "file is too small to be a OneNote revision store (need a 1024-byte header)";
inline constexpr std::string_view kStoreFormatGuid =
    "not a OneNote revision store \u2014 the file-format GUID does not match [MS-ONESTORE]";
inline constexpr std::string_view kStoreFileTypeGuid = "unrecognised OneNote file-type GUID in the header";
inline constexpr std::string_view kPackagingTooSmall = "file is too small to hold a OneNote packaging header";
inline constexpr std::string_view kPackagingFormatGuid =
    "not a OneNote packaging file \u2014 the format GUID does not match [MS-ONESTORE] \u00A7"
    "2.8";
inline constexpr std::string_view kPackagingFileTypeGuid =
    "unrecognised OneNote file-type GUID in the packaging header";
}  // namespace sentences

inline constexpr std::string_view kCatalogueReason =
    "embedded object present but its format was not recognised by file signature \u2014 reported, not "
    "extracted (never guessed)";

}  // namespace pagefold
