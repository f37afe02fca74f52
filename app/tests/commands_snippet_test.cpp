/*
 * Checks read_text_snippet, which returns at most a given number of UTF-8 characters from a file
 * inside the app's data folder, or an error string. The first test traces where the cut falls on
 * ASCII, multibyte and empty files. The second pins the order of refusals across a missing folder,
 * paths outside it, directories, invalid UTF-8 and a FIFO. The third shows that the app-folder
 * callback's own failure text is passed through.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "commands_fixture.hpp"

namespace pagefold::app {
namespace {

using testing::TempHome;

// Expected refusal for an existing path outside the data folder, including a sibling folder whose
// name merely begins with the data folder's name.
constexpr std::string_view kOutside = "Only files the preview itself produced can be read.";

TEST(ReadTextSnippet, CutsAfterTheRequestedCharacters) {
  TempHome home;
  const auto abc = home.write("data/com.brassmoor.pagefold/preview-staging/a.txt", "abc");
  // é (2 bytes), 𝑎 (4 bytes), z, then a byte-order mark and CRLF that must stay as they are.
  const auto mixed = home.write("data/com.brassmoor.pagefold/m.txt", "\xC3\xA9\xF0\x9D\x91\x8Ez\xEF\xBB\xBF\r\n");
  const auto empty = home.write("data/com.brassmoor.pagefold/empty.txt", "");
  struct Case {
    std::filesystem::path path;
    std::uint64_t max;
    std::string want;
  };
  // The limit counts characters, not bytes: with max 2 on the mixed file the cut falls after é (2
  // bytes) and 𝑎 (4 bytes), 6 bytes in all. A limit past the end, even the largest uint64, returns
  // the whole file unchanged.
  const Case cases[] = {
      {abc, 0, ""},
      {abc, 2, "ab"},
      {abc, 3, "abc"},
      {abc, 4, "abc"},
      {abc, std::numeric_limits<std::uint64_t>::max(), "abc"},
      {mixed, 1, "\xC3\xA9"},
      {mixed, 2, "\xC3\xA9\xF0\x9D\x91\x8E"},
      {mixed, 3, "\xC3\xA9\xF0\x9D\x91\x8Ez"},
      {mixed, 99, "\xC3\xA9\xF0\x9D\x91\x8Ez\xEF\xBB\xBF\r\n"},
      {empty, 5, ""},
  };
  for (const auto& c : cases) {
    auto got = read_text_snippet(home.context(), c.path.string(), c.max);
    ASSERT_TRUE(got) << c.path << " " << c.max << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.path << " " << c.max;
  }
}

TEST(ReadTextSnippet, RejectionsInTheirOrder) {
  TempHome home;
  const std::string missing = (home.root() / "nowhere.txt").string();

  // Before the data folder exists: a missing file is unreadable text, an existing one is
  // refused because the folder cannot be resolved.
  const auto outside = home.write("outside.txt", "secret");
  auto r = read_text_snippet(home.context(), missing, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not read the recovered text: No such file or directory");
  r = read_text_snippet(home.context(), outside.string(), 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not resolve the app folder: No such file or directory");

  // With the data folder now in place, existing paths are compared against it instead of failing
  // to resolve.
  home.mkdir("data/com.brassmoor.pagefold/preview-staging");
  const auto bad = home.write("data/com.brassmoor.pagefold/bad.txt", "ok\xFF\xFEthen");
  const auto sibling = home.write("data/com.brassmoor.pagefold-evil/x.txt", "evil");
  const auto fifo = home.app_data() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const std::pair<std::string, std::string> cases[] = {
      {missing, "Could not read the recovered text: No such file or directory"},
      {outside.string(), std::string(kOutside)},
      {sibling.string(), std::string(kOutside)},
      {home.app_data().string(), "Could not read the recovered text: Is a directory"},
      {home.staging().string(), "Could not read the recovered text: Is a directory"},
      {bad.string(), "Could not read the recovered text: Invalid or incomplete multibyte or wide character"},
      {fifo.string(), "Could not read the recovered text: Invalid argument"},  // refused, not waited on
  };
  for (const auto& [path, want] : cases) {
    r = read_text_snippet(home.context(), path, 10);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), want) << path;
  }
}

// Even for an absolute path outside the temporary home, the callback's failure comes back with its
// own text after the fixed prefix.
TEST(ReadTextSnippet, ShellFailureNamesTheAppFolder) {
  CommandContext ctx;
  ctx.app_data_dir = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("no home folder"));
  };
  auto r = read_text_snippet(ctx, "/etc/hostname", 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not resolve the app folder: no home folder");
}

}  // namespace
}  // namespace pagefold::app
