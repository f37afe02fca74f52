#include "commands.hpp"

namespace pagefold::app {

bool lies_within(const std::filesystem::path& inside, const std::filesystem::path& folder) {
  auto it = inside.begin();
  for (const auto& part : folder) {
    // A trailing separator shows up as an empty last component; it adds nothing.
    if (part.empty()) continue;
    if (it == inside.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace pagefold::app
