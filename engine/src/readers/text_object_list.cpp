/*
 * Keeps TextObject values as packed byte records in a chain of growing chunks. push_back sizes a
 * record, gets that many bytes from room_for and encodes it; read_record decodes one record and
 * tells where the next begins, and the iterators, drain and for_each_shape walk the records in
 * that layout. A record never spans two chunks, so a walk only has to step to the next chunk at a
 * chunk's used end. Indexing walks from the first record, so operator[] and back take time linear
 * in the index.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "readers/sections.hpp"

namespace pagefold {

namespace {

// A record: one flags byte, the text's length and bytes, then, with a title, its length
// and bytes. Lengths are unsigned LEB128.
constexpr unsigned char kReadOnly = 1;
constexpr unsigned char kTitled = 2;

// Chunks stay under the allocator's mapping threshold, so a process that reads many
// sections (the app) reuses their memory instead of mapping and faulting in fresh pages.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 64 * 1024;

// One byte per started group of seven bits, so 127 takes 1 byte and both 128 and 300 take 2.
std::size_t length_size(std::size_t n) noexcept {
  std::size_t bytes = 1;
  for (; n >= 0x80; n >>= 7) ++bytes;
  return bytes;
}

// Low seven bits go first, with the top bit set on every byte but the last; 300 becomes 0xAC then
// 0x02.
char* put_length(char* at, std::size_t n) noexcept {
  for (; n >= 0x80; n >>= 7) *at++ = static_cast<char>(0x80 | (n & 0x7F));
  *at++ = static_cast<char>(n);
  return at;
}

// Each byte's low seven bits land seven bits above the previous ones and a byte below 0x80 ends
// the number, so 0xAC 0x02 gives 44 + (2 << 7) = 300.
const char* get_length(const char* at, std::size_t& n) noexcept {
  n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*at++);
    n |= std::size_t{b & 0x7Fu} << shift;
    if (b < 0x80) return at;
  }
}

// Reads the record at `at` into `out` (when given); answers where the next one starts.
const char* read_record(const char* at, TextObject* out) {
  const auto flags = static_cast<unsigned char>(*at++);
  std::size_t n = 0;
  at = get_length(at, n);
  if (out) {
    out->text.assign(at, n);
    out->read_only = (flags & kReadOnly) != 0;
    // Cleared so that a record without a title does not leave one from an earlier record in `out`.
    out->title.reset();
  }
  at += n;
  if (flags & kTitled) {
    at = get_length(at, n);
    if (out) out->title.emplace(at, n);
    at += n;
  }
  return at;
}

}  // namespace

TextObjectList::TextObjectList(std::initializer_list<TextObject> objects) {
  for (const TextObject& o : objects) push_back(o);
}

// Each copied chunk holds exactly the source's used bytes, so it is full and the next push_back
// starts a new chunk.
TextObjectList::TextObjectList(const TextObjectList& other) : count_(other.count_) {
  chunks_.reserve(other.chunks_.size());
  for (const Chunk& c : other.chunks_) {
    Chunk copy{std::make_unique_for_overwrite<char[]>(c.used), c.used, c.used};
    if (c.used > 0) std::memcpy(copy.bytes.get(), c.bytes.get(), c.used);
    chunks_.push_back(std::move(copy));
  }
}

TextObjectList& TextObjectList::operator=(const TextObjectList& other) {
  // The copy is built before anything is assigned, so a throw while copying leaves this list as it
  // was.
  if (this != &other) *this = TextObjectList(other);
  return *this;
}

char* TextObjectList::room_for(std::size_t bytes) {
  // New chunks start at 4 KiB and double up to 64 KiB, but never fall below the record's size:
  // 4096, 8192, 16384, 32768, 65536, 65536, and a 100000-byte record gets a chunk of exactly that
  // size.
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < bytes) {
    const std::size_t grown = chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * chunks_.back().size);
    const std::size_t size = std::max(grown, bytes);
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(size), 0, size});
  }
  Chunk& c = chunks_.back();
  char* at = c.bytes.get() + c.used;
  c.used += bytes;
  return at;
}

void TextObjectList::push_back(const TextObject& object) {
  const std::size_t text = object.text.size();
  // A 300-byte text with no title needs 1 + 2 + 300 = 303 bytes.
  std::size_t bytes = 1 + length_size(text) + text;
  if (object.title) bytes += length_size(object.title->size()) + object.title->size();
  char* at = room_for(bytes);
  *at++ = static_cast<char>((object.read_only ? kReadOnly : 0) | (object.title ? kTitled : 0));
  at = put_length(at, text);
  if (text > 0) std::memcpy(at, object.text.data(), text);
  at += text;
  if (object.title) {
    at = put_length(at, object.title->size());
    if (!object.title->empty()) std::memcpy(at, object.title->data(), object.title->size());
  }
  ++count_;
}

TextObjectList::const_iterator TextObjectList::begin() const noexcept { return {this, 0}; }

TextObjectList::const_iterator TextObjectList::end() const noexcept { return {this, count_}; }

TextObject TextObjectList::operator[](std::size_t i) const {
  if (i >= count_) throw std::out_of_range("TextObjectList: no such object");
  auto it = begin();
  for (; i > 0; --i) ++it;
  return *it;
}

// On an empty list count_ - 1 wraps to the largest size_t, so this throws out_of_range too.
TextObject TextObjectList::back() const { return (*this)[count_ - 1]; }

void TextObjectList::drain(const std::function<void(TextObject)>& take) && {
  // The list is empty from here on, and each chunk is freed as soon as its records are handed
  // over.
  std::vector<Chunk> chunks = std::move(chunks_);
  count_ = 0;
  for (Chunk& c : chunks) {
    for (const char* at = c.bytes.get(); at < c.bytes.get() + c.used;) {
      TextObject object;
      at = read_record(at, &object);
      take(std::move(object));
    }
    c.bytes.reset();
  }
}

void TextObjectList::for_each_shape(
    const std::function<void(std::size_t text_size, const std::string_view* title)>& see) const {
  // The title view points into chunk storage and holds only for the duration of the call to `see`.
  for (const Chunk& c : chunks_) {
    for (const char* at = c.bytes.get(); at < c.bytes.get() + c.used;) {
      const auto flags = static_cast<unsigned char>(*at++);
      std::size_t n = 0;
      at = get_length(at, n);
      const std::size_t text_size = n;
      at += n;
      if (flags & kTitled) {
        at = get_length(at, n);
        const std::string_view title(at, n);
        see(text_size, &title);
        at += n;
      } else {
        see(text_size, nullptr);
      }
    }
  }
}

TextObject TextObjectList::const_iterator::operator*() const {
  // An iterator stands at its record, or at the end of a chunk just before the next one.
  std::size_t chunk = chunk_, offset = offset_;
  // An offset equal to the chunk's used count means the last record filled this chunk, so the
  // wanted record starts a later chunk.
  while (offset == list_->chunks_[chunk].used) {
    ++chunk;
    offset = 0;
  }
  TextObject object;
  read_record(list_->chunks_[chunk].bytes.get() + offset, &object);
  return object;
}

TextObjectList::const_iterator& TextObjectList::const_iterator::operator++() {
  while (offset_ == list_->chunks_[chunk_].used) {
    ++chunk_;
    offset_ = 0;
  }
  const char* base = list_->chunks_[chunk_].bytes.get();
  // With no output, read_record skips the record without copying its strings; the iterator may now
  // sit at a chunk's end, which the loop handles on the next step or dereference.
  offset_ = static_cast<std::size_t>(read_record(base + offset_, nullptr) - base);
  ++index_;
  return *this;
}

}  // namespace pagefold
