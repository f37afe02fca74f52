// What the section readers hand to the run driver: a ParsedSection, or one error sentence.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <iterator>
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
  bool operator==(const TextObject&) const = default;
};

// A section yields at most this many pages, as it yields at most 100,000 attachments.
inline constexpr std::uint64_t kMaxPages = 100'000;

// The text objects of one parse, in order. They are packed: each costs its texts and a few
// bytes, not a record and strings of its own, so a file of millions of tiny objects holds
// little more than their text. They are read back as TextObject values.
class TextObjectList {
 public:
  class const_iterator;

  TextObjectList() = default;
  TextObjectList(std::initializer_list<TextObject> objects);
  TextObjectList(const TextObjectList& other);
  TextObjectList(TextObjectList&& other) noexcept = default;
  TextObjectList& operator=(const TextObjectList& other);
  TextObjectList& operator=(TextObjectList&& other) noexcept = default;
  ~TextObjectList() = default;

  void push_back(const TextObject& object);
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  // Each walks the list from its start.
  TextObject operator[](std::size_t i) const;
  TextObject back() const;

  // Hands every object on in order, and gives back the memory of each piece of the list
  // once its objects are handed on; the list is empty after.
  void drain(const std::function<void(TextObject)>& take) &&;

  // Each object's text length and title, in order, without copying either.
  void for_each_shape(const std::function<void(std::size_t text_size, const std::string_view* title)>& see) const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
    std::size_t size = 0;
  };
  friend class const_iterator;

  char* room_for(std::size_t bytes);

  std::vector<Chunk> chunks_;
  std::size_t count_ = 0;
};

class TextObjectList::const_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = TextObject;
  using difference_type = std::ptrdiff_t;
  using reference = TextObject;
  struct pointer {
    TextObject object;
    const TextObject* operator->() const noexcept { return &object; }
  };

  const_iterator() = default;
  TextObject operator*() const;
  pointer operator->() const { return {**this}; }
  const_iterator& operator++();
  const_iterator operator++(int) {
    const_iterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const const_iterator& other) const noexcept { return index_ == other.index_; }
  difference_type operator-(const const_iterator& other) const noexcept {
    return static_cast<difference_type>(index_) - static_cast<difference_type>(other.index_);
  }

 private:
  friend class TextObjectList;
  const_iterator(const TextObjectList* list, std::size_t index) noexcept : list_(list), index_(index) {}

  const TextObjectList* list_ = nullptr;
  std::size_t chunk_ = 0;
  std::size_t offset_ = 0;
  std::size_t index_ = 0;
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

// A file whose header or structures declare an end past the file's own.
struct PastEnd {
  std::uint64_t size = 0;    // bytes the file holds
  std::uint64_t needed = 0;  // the largest end declared, always more than `size`
  // The file says it is whole (a revision store's header gives a length it does not fall
  // short of; a package ends with the marker that closes it): what reaches past the end is
  // a bad reference, not a cut. Otherwise the file is cut short, or nothing says it is not.
  bool whole = false;
};

struct ParsedSection {
  TextObjectList text_objects;
  // Pages left out past kMaxPages: the titled objects that would each have opened one.
  std::uint64_t pages_left_out = 0;
  std::vector<RecoveredAttachment> attachments;
  std::vector<AttachmentCatalogue> catalogue;
  std::uint64_t objects_seen = 0;
  bool is_toc = false;
  bool is_packaging = false;
  bool password_protected = false;
  std::optional<PastEnd> past_end;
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
