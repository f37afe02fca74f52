/*
 * Covers how bundled files are served: exact-path lookup of Brotli-compressed entries, refusal of
 * damaged or oversized streams, content types chosen by extension, and merging script hashes into
 * a content security policy. Streams come from compress, so each test controls the compressed
 * bytes.
 */
#include "sill/assets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "brotli_streams.hpp"

namespace sill {
namespace {

// Copies the decoded bytes into a string so they can be compared with the source text.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(EmbeddedAssets, LooksUpExactKeysAndDecompressesEveryTime) {
  const auto page = compress("<!doctype html><p>hi</p>");
  // 200000 bytes plus "end" gives the 200003 the size check below expects.
  const auto script = compress(std::string(200000, 'x') + "end");
  const EmbeddedFile files[] = {{"/index.html", page}, {"/assets/app.js", script}};
  const EmbeddedAssets assets{files, {}, {}};

  const auto first = assets.get("/index.html");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(text_of(*first), "<!doctype html><p>hi</p>");
  const auto second = assets.get("/index.html");
  ASSERT_TRUE(second.has_value());
  // The different data pointers show that get decompresses anew on each call rather than returning
  // a shared buffer.
  EXPECT_NE(first->data(), second->data()) << "each lookup hands over its own buffer";
  EXPECT_EQ(text_of(*assets.get("/assets/app.js")).size(), 200003u);

  // Lookups are exact: there is no prefix match, case folding, trailing-slash or query stripping,
  // and no mapping of "/" to the index page.
  for (const char* missing : {"/", "", "index.html", "/INDEX.html", "/index.html/", "/assets/", "/assets/app.js?x"})
    EXPECT_FALSE(assets.get(missing).has_value()) << missing;
}

TEST(EmbeddedAssets, BrokenStreamsYieldNothing) {
  auto stream = compress("some page text that is long enough to matter");
  // Dropping the last 3 bytes leaves an incomplete stream, and appending a zero byte leaves data
  // after the stream ends; both must be refused.
  std::vector<std::uint8_t> truncated(stream.begin(), stream.end() - 3);
  std::vector<std::uint8_t> trailing = stream;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_TRUE(brotli_decompress(stream).has_value());
  EXPECT_FALSE(brotli_decompress(truncated).has_value());
  EXPECT_FALSE(brotli_decompress(trailing).has_value());
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
  EXPECT_FALSE(brotli_decompress({}).has_value());
}

TEST(EmbeddedAssets, RefusesStreamsThatExpandPastTheCap) {
  // kMaxDecompressedAsset + 1 zero bytes at quality 1 still compress to under 64 KiB, so the
  // refusal comes from the output cap, not the input size.
  const auto bomb = compress(std::string(kMaxDecompressedAsset + 1, '\0'), 1);
  EXPECT_LT(bomb.size(), 65536u);
  EXPECT_FALSE(brotli_decompress(bomb).has_value());
}

TEST(ContentTypes, ModuleScriptsAndPagesGetTheirTypes) {
  // The type follows the last extension of the file name, ignoring case ("x.CSS"). A dot in a
  // folder name does not count.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CLYMSH6E.js", "text/javascript"},
      {"/assets/x.CSS", "text/css"},
      {"/a/b.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/noextension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Policy, ScriptHashesJoinScriptSrcOnly) {
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  // Hashes join an existing script-src, and never script-src-elem. Without a script-src, a new one
  // is added at the end, and an empty hash list leaves the policy unchanged.
  EXPECT_EQ(policy_with_script_sources("default-src 'self'; script-src 'self'; style-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self'");
  EXPECT_EQ(policy_with_script_sources("default-src 'self'", hashes),
            "default-src 'self'; script-src 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(policy_with_script_sources("script-src-elem 'self'; script-src 'none'", hashes),
            "script-src-elem 'self'; script-src 'none' 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(policy_with_script_sources("default-src 'self'", {}), "default-src 'self'");
}

}  // namespace
}  // namespace sill
