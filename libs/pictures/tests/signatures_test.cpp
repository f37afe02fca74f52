/*
 * Checks is_picture_kind: the four uppercase names listed are accepted, while other kinds, a
 * lowercase name and the empty string are refused.
 */
#include "pagefold/pictures/signatures.hpp"

#include <gtest/gtest.h>

namespace pagefold {
namespace {

TEST(Identify, ImageKinds) {
  for (std::string_view k : {"JPEG", "PNG", "GIF", "BMP"}) EXPECT_TRUE(is_picture_kind(k)) << k;
  for (std::string_view k : {"PDF", "WMF", "EMF", "WEBP", "png", ""}) EXPECT_FALSE(is_picture_kind(k)) << k;
}

}  // namespace
}  // namespace pagefold
