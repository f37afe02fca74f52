// Text extraction from one object's property set ([MS-ONESTORE] 2.6.1, text properties of
// [MS-ONE]); shared by the revision-store walker and the packaging scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pagefold/bytes.hpp"
#include "readers/sections.hpp"

namespace pagefold {

inline constexpr std::uint32_t kPropRichEditTextUnicode = 0x1C001C22;
inline constexpr std::uint32_t kPropCachedTitleString = 0x1C001CF3;
inline constexpr std::uint32_t kPropCachedTitleStringFromPage = 0x1C001D3C;
inline constexpr std::uint32_t kPropTextExtendedAscii = 0x1C003498;

inline constexpr unsigned kMaxPropertySetDepth = 16;
inline constexpr std::uint32_t kMaxProperties = 4096;

// What one object's property set yielded; the title may still be blank here.
struct ExtractedText {
  std::string text;
  std::optional<std::string> title;
};

struct TextAcc {
  std::vector<std::string> unicode_texts;
  std::vector<std::string> extended_texts;
  std::optional<std::string> title;  // the first cached title met, even a blank one
};

std::optional<ExtractedText> extract_text_from_object_prop_set(Bytes object);

// Walks the PropertySet at `pos`; answers the position just after it, or nothing when the
// walk failed. Whatever was collected before a failure stays in `acc`.
std::optional<std::size_t> walk_property_set(Bytes bytes, std::size_t pos, unsigned depth, TextAcc& acc);

std::string decode_extended_ascii(Bytes bytes);

// The rule both readers apply to an extraction: a blank title becomes absent, and an object
// with blank text and no title is dropped.
std::optional<TextObject> to_text_object(ExtractedText extracted, bool read_only);

// Whether page assembly opens a page for this title: it holds a character that is neither
// white space nor a C0 control, all that normalising takes away (a hyperlink field holds
// letters, so a title with one always does).
bool title_opens_page(std::string_view title) noexcept;

// The text objects a reader keeps. Past the object that would open page kMaxPages + 1
// nothing is kept, since it could only join pages left out; each further object that
// would open a page is counted instead.
struct KeptText {
  TextObjectList objects;
  std::uint64_t pages_left_out = 0;

  void add(ExtractedText extracted, bool read_only);

 private:
  std::uint64_t titled_pages_ = 0;
};

}  // namespace pagefold
