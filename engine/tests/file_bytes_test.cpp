/*
 * Tests copy_into_one_block, which gives one FileBytes per source span with equal bytes in storage
 * of its own, an empty one for each empty span, and no results for no sources. Sources overlap,
 * start at odd offsets and are larger than a piece of the copy pass, and results must match with
 * one or three pinned threads. FileBytes built from bytes must keep its copy when the original is
 * reset.
 */
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "pinned_bulk_threads.hpp"
#include "readers/sections.hpp"
#include "section_builder.hpp"

namespace pagefold {
namespace {

using fixture::bytes_of;
using fixture::ByteVec;

TEST(FileBytes, EmptySourcesAndAllEmpty) {
  const ByteVec abc = bytes_of("abc");
  const std::vector<std::span<const std::byte>> sources{{}, abc, {}};
  const std::vector<FileBytes> copies = copy_into_one_block(sources);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_TRUE(copies[0].empty());
  EXPECT_EQ(copies[1], abc);
  EXPECT_NE(copies[1].data(), abc.data());
  EXPECT_TRUE(copies[2].empty());

  const std::vector<std::span<const std::byte>> nothing{{}, {}};
  for (const FileBytes& copy : copy_into_one_block(nothing)) EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(copy_into_one_block({}).empty());
}

// One source larger than a whole piece of the copy pass, others that straddle pieces.
TEST(FileBytes, CopiesThatStraddleThePiecesOfTheCopyPass) {
  ByteVec input((9 << 20) + 5);
  // A multiplicative hash pattern, so a copy taken from the wrong offset or the wrong source
  // cannot match by chance.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::byte>((i * 2654435761u) >> 13);
  const std::span<const std::byte> all(input);
  const std::vector<std::span<const std::byte>> sources{all.subspan(7, 1 << 20), all.subspan(3, 5 << 20),
                                                        all.subspan(0, 0), all.subspan(100, (3 << 20) + 1)};
  // The same copies with one thread and with three, pinned for the scope of `pin`.
  for (const unsigned threads : {1u, 3u}) {
    const fixture::PinnedBulkThreads pin(threads);
    const std::vector<FileBytes> copies = copy_into_one_block(sources);
    ASSERT_EQ(copies.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(copies[i], sources[i]) << threads << " threads, " << i;
  }
}

TEST(FileBytes, AHandMadeOneOwnsItsBytes) {
  FileBytes bytes = bytes_of("%PDF");
  const FileBytes copy = bytes;
  bytes = {};
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(copy, bytes_of("%PDF"));
  // Equality fails on one differing last byte and on a shorter length.
  EXPECT_FALSE(copy == bytes_of("%PDX"));
  EXPECT_FALSE(copy == bytes_of("%PD"));
}

}  // namespace
}  // namespace pagefold
