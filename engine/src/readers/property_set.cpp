/*
 * Pulls the text out of one object's property set. extract_text_from_object_prop_set skips the ID
 * stream headers, and walk_property_set then steps over each property by its type, recursing into
 * nested and arrayed sets, while collect_text gathers text and title values into a TextAcc. The
 * texts are joined into one string, and KeptText::add keeps the result or drops it under
 * to_text_object's rule and the page cap.
 */
#include "readers/property_set.hpp"

#include <utility>

#include "pagefold/text/unicode.hpp"
#include "pagefold/text/utf16.hpp"

namespace pagefold {
namespace {

constexpr std::uint32_t kCountMask = 0x00FFFFFF;
// Flags in an ID stream header's top bits; the low 24 bits hold its count of 4-byte IDs.
constexpr std::uint32_t kExtendedStreamsPresent = 1u << 30;
constexpr std::uint32_t kOsidStreamNotPresent = 1u << 31;

// The type lies in bits 26-30 of a property ID. Example: 0x1C001C22 has type 7, a 4-byte length
// then that many bytes, as do all four text IDs.
constexpr unsigned prop_type(std::uint32_t prid) noexcept { return (prid >> 26) & 0x1F; }

// Puts a newline between parts after reserving the exact length; a single part is moved out whole,
// and no parts give an empty string.
std::string join_lines(std::vector<std::string>& parts) {
  if (parts.size() == 1) return std::move(parts.front());
  std::size_t total = parts.empty() ? 0 : parts.size() - 1;
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('\n');
    out += parts[i];
  }
  return out;
}

void collect_text(std::uint32_t prid, Bytes value, TextAcc& acc) {
  switch (prid) {
    case kPropRichEditTextUnicode: acc.unicode_texts.push_back(decode_utf16le(value)); break;
    case kPropTextExtendedAscii: acc.extended_texts.push_back(decode_extended_ascii(value)); break;
    case kPropCachedTitleString:
    case kPropCachedTitleStringFromPage:
      if (!acc.title) acc.title = decode_utf16le(value);
      break;
    default: break;
  }
}

}  // namespace

// Reads each byte as a Latin-1 code point and writes it as UTF-8, dropping NUL bytes. Example:
// 0xE9 becomes 0xC3 0xA9.
std::string decode_extended_ascii(Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::byte b : bytes) {
    const auto v = std::to_integer<unsigned char>(b);
    if (v == 0) continue;
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else {
      out.push_back(static_cast<char>(0xC0 | (v >> 6)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
  }
  return out;
}

std::optional<std::size_t> walk_property_set(Bytes bytes, std::size_t pos, unsigned depth, TextAcc& acc) {
  if (depth > kMaxPropertySetDepth) return std::nullopt;
  const auto count = read_le<std::uint16_t>(bytes, pos);
  // All the 4-byte IDs must fit before the values, which follow them in the same order.
  if (!count || *count > kMaxProperties) return std::nullopt;
  const std::size_t n = *count;
  const std::size_t prids = pos + 2;
  std::size_t v = prids + 4 * n;
  if (v > bytes.size()) return std::nullopt;

  for (std::size_t k = 0; k < n; ++k) {
    const auto prid = load_le<std::uint32_t>(bytes.data() + prids + 4 * k);
    std::uint64_t size = 0;
    switch (prop_type(prid)) {
      // These types add no bytes at this point of the stream.
      case 0x1:
      case 0x2:
      case 0x8:
      case 0xA:
      case 0xC: break;
      case 0x3: size = 1; break;
      case 0x4: size = 2; break;
      case 0x5:
      case 0x9:
      case 0xB:
      case 0xD: size = 4; break;
      case 0x6: size = 8; break;
      case 0x7: {
        const auto len = read_le<std::uint32_t>(bytes, v);
        if (!len || !fits(bytes, v + 4, *len)) return std::nullopt;
        collect_text(prid, bytes.subspan(v + 4, *len), acc);
        size = 4 + std::uint64_t{*len};
        break;
      }
      // An array holds a 4-byte count, then, when the count is nonzero, a 4-byte ID of type 0x11,
      // then that many property sets back to back.
      case 0x10: {
        const auto elements = read_le<std::uint32_t>(bytes, v);
        if (!elements) return std::nullopt;
        if (*elements == 0) {
          size = 4;
          break;
        }
        const auto element_prid = read_le<std::uint32_t>(bytes, v + 4);
        if (!element_prid || prop_type(*element_prid) != 0x11) return std::nullopt;
        // Each property set takes at least its 2-byte count, so more elements than half the buffer
        // cannot fit; this bounds the loop before any recursion.
        if (*elements > bytes.size() / 2) return std::nullopt;
        std::size_t at = v + 8;
        for (std::uint32_t e = 0; e < *elements; ++e) {
          const auto end = walk_property_set(bytes, at, depth + 1, acc);
          if (!end) return std::nullopt;
          at = *end;
        }
        size = at - v;
        break;
      }
      case 0x11: {
        const auto end = walk_property_set(bytes, v, depth + 1, acc);
        if (!end) return std::nullopt;
        size = *end - v;
        break;
      }
      default: return std::nullopt;
    }
    // Bounds the fixed sizes; the sizes of variable values were checked as they were read.
    if (!fits(bytes, v, size)) return std::nullopt;
    v += static_cast<std::size_t>(size);
  }
  return v;
}

// Skips the object ID stream header and its IDs, then the object-space ID stream when bit 31 is
// clear, then the context ID stream when that header has bit 30. Example: 0x00000003 then
// 0x00000002 put the property set at 4 + 12 + 4 + 8 = 28.
std::optional<ExtractedText> extract_text_from_object_prop_set(Bytes object) {
  const auto oids = read_le<std::uint32_t>(object, 0);
  if (!oids) return std::nullopt;
  std::uint64_t pos = 4 + 4 * std::uint64_t{*oids & kCountMask};
  if (!(*oids & kOsidStreamNotPresent)) {
    const auto osids = read_le<std::uint32_t>(object, pos);
    if (!osids) return std::nullopt;
    pos += 4 + 4 * std::uint64_t{*osids & kCountMask};
    if (*osids & kExtendedStreamsPresent) {
      const auto contexts = read_le<std::uint32_t>(object, pos);
      if (!contexts) return std::nullopt;
      pos += 4 + 4 * std::uint64_t{*contexts & kCountMask};
    }
  }
  if (pos > object.size()) return std::nullopt;

  TextAcc acc;
  (void)walk_property_set(object.subspan(static_cast<std::size_t>(pos)), 0, 0, acc);
  // Extended ASCII text is used only when the object has no Unicode text.
  ExtractedText out{join_lines(acc.unicode_texts.empty() ? acc.extended_texts : acc.unicode_texts),
                    std::move(acc.title)};
  if (!out.title && is_blank(out.text)) return std::nullopt;
  return out;
}

std::optional<TextObject> to_text_object(ExtractedText extracted, bool read_only) {
  if (extracted.title && is_blank(*extracted.title)) extracted.title.reset();
  if (!extracted.title && is_blank(extracted.text)) return std::nullopt;
  return TextObject{std::move(extracted.text), std::move(extracted.title), read_only};
}

bool title_opens_page(std::string_view title) noexcept {
  for (std::size_t pos = 0; pos < title.size();) {
    const char32_t c = next_scalar(title, pos);
    if (c >= 0x20 && !is_white_space(c)) return true;
  }
  return false;
}

// Example: the object that brings titled_pages_ to 100,001 is the first left out and is counted;
// after it, objects without a page-opening title are dropped and not counted.
void KeptText::add(ExtractedText extracted, bool read_only) {
  auto object = to_text_object(std::move(extracted), read_only);
  if (!object) return;
  const bool opens = object->title && title_opens_page(*object->title);
  if (opens) ++titled_pages_;
  if (titled_pages_ > kMaxPages) {
    if (opens) ++pages_left_out;
    return;
  }
  objects.push_back(*object);
}

}  // namespace pagefold
