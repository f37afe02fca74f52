// The plain-text notes file: every recovered page, in order, under a heading.
#pragma once

#include <span>
#include <string>

#include "run/pages.hpp"

namespace pagefold {

// The whole file's bytes (UTF-8, line feeds). Cannot fail.
std::string plain_text_notes(std::span<const Page> pages);

}  // namespace pagefold
