// Reading a built fixture in reader tests: the parsed section, or a test failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/read_section.hpp"
#include "readers/sections.hpp"
#include "section_builder.hpp"

namespace pagefold::fixture {

inline ParsedSection parsed(const ByteVec& file) {
  auto r = parse_auto(view(file));
  EXPECT_TRUE(r) << r.error();
  return r ? *std::move(r) : ParsedSection{};
}

inline std::vector<std::string> texts(const ParsedSection& s) {
  std::vector<std::string> out;
  for (const auto& t : s.text_objects) out.push_back(t.text);
  return out;
}

}  // namespace pagefold::fixture
