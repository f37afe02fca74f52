// UTF-16 text as stored in files, turned into the UTF-8 that everything else holds.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace pagefold {

// UTF-16LE units to UTF-8: an odd last byte is ignored, every unpaired surrogate becomes
// U+FFFD and trailing U+0000 units are dropped (inner ones are kept).
std::string decode_utf16le(std::span<const std::byte> bytes);

}  // namespace pagefold
