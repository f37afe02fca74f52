#include "json_messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pagefold::app {
namespace {

// The router and the manifest reader share the wording but show strings their own way;
// both forms are already in texts the page and the tests compare.
TEST(InvalidType, StringsKeepEachCallersForm) {
  const struct {
    std::string text;
    std::string as_json;
    std::string as_literal;
  } cases[] = {
      {"a", R"("a")", R"("a")"},
      {"a\"b\\c\n", R"("a\"b\\c\n")", R"("a\"b\\c\n")"},
      {std::string("x\x01\x7f", 3), "\"x\\u0001\x7f\"", R"("x\u{1}\u{7f}")"},
      {"a\u0085", "\"a\u0085\"", R"("a\u{85}")"},
  };
  for (const auto& c : cases) {
    const nlohmann::json page(c.text);
    const nlohmann::ordered_json manifest(c.text);
    EXPECT_EQ(invalid_type(page, "u64", StringShown::as_json), "invalid type: string " + c.as_json + ", expected u64");
    EXPECT_EQ(invalid_type(manifest, "u64", StringShown::as_literal),
              "invalid type: string " + c.as_literal + ", expected u64");
  }
}

}  // namespace
}  // namespace pagefold::app
