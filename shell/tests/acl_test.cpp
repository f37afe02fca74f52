/*
 * Checks the access-control layer from two sides: glob matching of labels and URLs, and a
 * RuntimeAuthority built from a hand-filled Resolved table. Each test builds its inputs inline and
 * compares results, so the expected values read as the matching and decision rules.
 */
#include "sill/acl.hpp"

#include <gtest/gtest.h>

namespace sill {
namespace {

TEST(PatternMatches, GlobsLabelsAndUrls) {
  // Each row is pattern, text, expected. The rows show that matching is case-sensitive and covers
  // the whole string, that '*' may match nothing, that '?' matches exactly one character, and that
  // an empty pattern matches only empty text.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "Main", false},
      {"main*", "main-2", true},
      {"*", "", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"*-*", "a-b-c", true},
      {"https://*.example.com/*", "https://a.example.com/x", true},
      {"https://*.example.com/*", "https://example.org/x", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& [pattern, text, expected] : cases)
    EXPECT_EQ(pattern_matches(pattern, text), expected) << pattern << " ~ " << text;
}

TEST(RuntimeAuthority, DeniedEntriesWinAndRemoteEntriesNeedAMatchingUrl) {
  Resolved r;
  r.allowed_commands["plugin:a|x"].push_back({{"*"}, {}, LocalOrigin{}, std::nullopt});
  r.denied_commands["plugin:a|x"].push_back({{"locked"}, {}, LocalOrigin{}, std::nullopt});
  r.allowed_commands["plugin:a|remote"].push_back({{}, {"view"}, RemoteOrigin{{"https://ok.test/*"}}, std::nullopt});
  r.allowed_commands["app_cmd"].push_back({{"main"}, {}, LocalOrigin{}, std::nullopt});
  // Both authorities share one table. The third argument only changes what happens to a command
  // with no entry at all, as the "anything" and "other_cmd" checks show.
  const RuntimeAuthority loose({}, r, false);
  const RuntimeAuthority strict({}, r, true);

  using K = Decision::Kind;
  EXPECT_EQ(loose.decide("plugin:a|x", {"main", "main", LocalOrigin{}}).kind, K::admitted);
  // The same command allows "*" but denies "locked", so a denial outranks a wildcard allowance.
  EXPECT_EQ(loose.decide("plugin:a|x", {"locked", "locked", LocalOrigin{}}).kind, K::refused);
  EXPECT_EQ(loose.decide("plugin:a|remote", {"w", "view", RemoteOrigin{{"https://ok.test/page"}}}).kind, K::admitted);
  EXPECT_EQ(loose.decide("plugin:a|remote", {"w", "view", RemoteOrigin{{"https://bad.test/"}}}).kind, K::refused);
  // A remote-only entry does not admit a local caller, even when the labels match.
  EXPECT_EQ(loose.decide("plugin:a|remote", {"w", "view", LocalOrigin{}}).kind, K::refused);
  // With the flag off, a command absent from both tables is passed on as an app command rather
  // than refused.
  EXPECT_EQ(loose.decide("anything", {"w", "w", LocalOrigin{}}).kind, K::app_command);
  EXPECT_EQ(strict.decide("app_cmd", {"main", "main", LocalOrigin{}}).kind, K::app_command);
  const auto refused = strict.decide("other_cmd", {"main", "main", LocalOrigin{}});
  EXPECT_EQ(refused.kind, K::refused);
  EXPECT_EQ(refused.message, "Command other_cmd not allowed by ACL");
}

}  // namespace
}  // namespace sill
