/*
 * Tests read_whole_file and read_in_pieces. For the first, it checks which kinds of path are
 * accepted and the error code for each rejected kind. For the second, it checks that only the
 * bytes present at open are read and that a sink returning false stops the read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "commands/read_file.hpp"
#include "commands_fixture.hpp"

namespace pagefold::app {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

TEST(ReadWholeFile, OnlyRegularFilesWithoutWaiting) {
  TempHome home;
  const auto file = home.write("file", "bytes");
  const auto fifo = home.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::size_t cap;
    std::errc want;  // errc{} for success
  };
  // The cap is inclusive: the 5-byte file reads with cap 5 and fails with file_too_large at cap 4.
  const Case cases[] = {
      {file, SIZE_MAX, std::errc{}},
      {file, 5, std::errc{}},
      {file, 4, std::errc::file_too_large},
      {home.root(), SIZE_MAX, std::errc::is_a_directory},
      {fifo, SIZE_MAX, std::errc::invalid_argument},  // no writer: opening must not wait for one
      {"/dev/zero", SIZE_MAX, std::errc::invalid_argument},
      {home.root() / "missing", SIZE_MAX, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    const auto got = read_whole_file(c.path, c.cap);
    if (c.want == std::errc{}) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, "bytes");
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), std::make_error_code(c.want)) << c.path << ": " << got.error().message();
    }
  }
}

TEST(ReadInPieces, StopsAtTheSizeTheFileHadWhenOpened) {
  TempHome home;
  const std::string first(100'000, 'a');
  const auto file = home.write("growing", first);
  std::string seen;
  std::size_t pieces = 0;
  // The first piece appends 200000 bytes to the file. Only the original 100000 'a' bytes may come
  // back, and at no more than 65536 per piece that takes at least two pieces.
  auto read = read_in_pieces(file, SIZE_MAX, [&](std::string_view piece) {
    EXPECT_LE(piece.size(), 65536u);
    // Whatever is appended while the file is read is not part of this read.
    if (pieces++ == 0) std::ofstream(file, std::ios::app | std::ios::binary) << std::string(200'000, 'b');
    seen.append(piece);
    return true;
  });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(seen, first);
  EXPECT_GE(pieces, 2u);

  // A sink that gives up ends the read.
  read = read_in_pieces(file, SIZE_MAX, [](std::string_view) { return false; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), std::make_error_code(std::errc::operation_canceled));
}

}  // namespace
}  // namespace pagefold::app
