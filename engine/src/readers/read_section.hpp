// The readers' single entry: a section file's bytes in, a ParsedSection or one error sentence out.
#pragma once

#include <cstddef>
#include <span>

#include "readers/sections.hpp"

namespace pagefold {

// Chooses the layout by the header and reads the file.
ParseResult parse_auto(std::span<const std::byte> bytes);

}  // namespace pagefold
