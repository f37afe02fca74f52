#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readers/sections.hpp"

namespace pagefold {
namespace {

// Objects of every shape and size: with and without a title, empty texts, lengths on both
// sides of one and two bytes of length, bytes that are not UTF-8, and records larger than a
// chunk, so records land on chunk boundaries and in chunks of their own.
std::vector<TextObject> shapes() {
  std::vector<TextObject> out;
  for (std::size_t n : {0u, 1u, 127u, 128u, 16'383u, 16'384u, 70'000u, 300'000u}) {
    out.push_back({std::string(n, 'a'), std::nullopt, false});
    out.push_back({std::string(n, 'b'), std::string(n % 1000, 't'), true});
    out.push_back({"", std::string(n, 'c'), false});
  }
  out.push_back({std::string("\xFF\xFE\0x", 4), std::string("\0", 1), true});
  for (int i = 0; i < 5000; ++i) out.push_back({"line " + std::to_string(i), std::nullopt, i % 3 == 0});
  return out;
}

std::vector<TextObject> read_back(const TextObjectList& list) {
  std::vector<TextObject> out;
  for (const TextObject& t : list) out.push_back(t);
  return out;
}

TEST(TextObjectList, GivesBackWhatWasPutInAnyWayItIsRead) {
  const std::vector<TextObject> in = shapes();
  TextObjectList list;
  for (const TextObject& t : in) list.push_back(t);
  ASSERT_EQ(list.size(), in.size());
  EXPECT_EQ(read_back(list), in);
  EXPECT_EQ(list[0], in[0]);
  EXPECT_EQ(list[17], in[17]);
  EXPECT_EQ(list.back(), in.back());
  EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(in.size()));
  EXPECT_EQ(list.begin()->text, in[0].text);

  const TextObjectList copy = list;
  EXPECT_EQ(read_back(copy), in);

  std::vector<TextObject> drained;
  std::move(list).drain([&](TextObject t) { drained.push_back(std::move(t)); });
  EXPECT_EQ(drained, in);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(read_back(copy), in);  // the copy owns its own bytes

  const TextObjectList listed{{"a", std::string("T"), true}, {"b", std::nullopt, false}};
  EXPECT_EQ(read_back(listed), (std::vector<TextObject>{{"a", std::string("T"), true}, {"b", std::nullopt, false}}));
  EXPECT_TRUE(TextObjectList().empty());
  EXPECT_EQ(TextObjectList().begin(), TextObjectList().end());
}

}  // namespace
}  // namespace pagefold
