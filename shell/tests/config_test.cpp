/*
 * Checks the strict parsers for semantic versions and absolute URLs against inputs they must
 * accept and refuse.
 */
#include "sill/config.hpp"

#include <gtest/gtest.h>

namespace sill {
namespace {

TEST(SemVer, ParsesTheVersionAndRefusesWhatIsNotOne) {
  const auto v = parse_semver("0.2.11");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 11u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
  const auto full = parse_semver("1.0.0-rc.1+build.5");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "build.5");
  // Refused are: missing or extra parts, leading zeros, non-digits, an empty pre-release or build
  // after "-" or "+", a leading sign, and an empty part.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "-1.2.3", "1..3"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(Url, ParsesAbsoluteUrlsWithAnAuthority) {
  const auto u = parse_url("http://localhost:5173/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(u->port, 5173);
  EXPECT_EQ(u->path, "/");
  // With nothing after the host, the path becomes "/" and the port stays empty.
  const auto bare = parse_url("app://localhost");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->path, "/");
  EXPECT_FALSE(bare->port.has_value());
  // These are refused: a missing scheme or authority, an empty host, a port of 99999 that does not
  // fit, and a space inside the scheme.
  for (const char* bad :
       {"", "localhost:5173", "/index.html", "http://", "http://:80/", "http://h:99999/", "ht tp://h/"})
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
}

}  // namespace
}  // namespace sill
