/*
 * Checks SHA-256 digests from run/sha256 two ways: against fixed known-answer messages, and
 * against OpenSSL's EVP digest over many lengths and start offsets. Each check covers the portable
 * path, the SHA-instruction path when the CPU has it, and the dispatching digest and hex_digest.
 * The batch hex_digests runs under several pinned bulk-thread counts. The helper hex renders each
 * result as lowercase hex so every comparison is between strings.
 */
#include "run/sha256.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "pagefold/bytes.hpp"
#include "pinned_bulk_threads.hpp"

namespace pagefold {
namespace {

using sha256_detail::digest_portable;
using sha256_detail::digest_sha_instructions;
using sha256_detail::has_sha_instructions;

// Each byte becomes two characters, high nibble first, so 0xA5 gives "a5" and a 32-byte digest
// gives 64 characters.
std::string hex(const Sha256Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t b : d) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// md is sized for the largest digest OpenSSL knows, so only its first 32 bytes, the SHA-256
// length, are copied into a Sha256Digest before rendering.
std::string openssl_hex(std::span<const std::byte> data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr), 1);
  Sha256Digest d{};
  std::copy(md, md + 32, d.begin());
  return hex(d);
}

TEST(Sha256, Fips180Vectors) {
  struct Case {
    std::string message, hex;
  };
  // Five messages of different sizes. "abc" fits one block; the 56-byte message plus 9 bytes of
  // padding and length is 65 bytes, which spills into a second block; the million 'a's span many
  // blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    const Bytes data = as_bytes(c.message);
    // Streaming the size names the failing case without printing a message that may be a million
    // characters long.
    EXPECT_EQ(hex_digest(data), c.hex) << c.message.size();
    EXPECT_EQ(hex(digest(data)), c.hex);
    EXPECT_EQ(hex(digest_portable(data)), c.hex);
    // The instruction path is only called when has_sha_instructions reports the CPU can run it.
    if (has_sha_instructions()) {
      EXPECT_EQ(hex(digest_sha_instructions(data)), c.hex);
    }
  }
}

TEST(Sha256, HexIsSixtyFourLowercaseDigits) {
  const std::string s = hex_digest(as_bytes("\xff\xfe"));
  EXPECT_EQ(s.size(), 64u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Both implementations against OpenSSL on every length around the padding boundaries and
// on random lengths near multiples of the block size, from unaligned addresses too.
TEST(Sha256, MatchesOpenSslAroundBlockBoundaries) {
  // A fixed seed keeps the lengths and buffer contents the same on every run, so a failure
  // reproduces.
  std::mt19937_64 rng(20240611);
  // The extra 64 bytes leave room for the largest length plus its offset: at most 4094 blocks,
  // 262080 + 56 = 262136, plus offset 3 is 262139, within 262208.
  std::vector<std::byte> buffer((256 << 10) + 64);
  for (std::byte& b : buffer) b = static_cast<std::byte>(rng());

  std::vector<std::size_t> lengths;
  // Every length from 0 to 260 covers each padding case across the first four blocks, including
  // 55, the last length whose padding fits one block, and 56, the first that needs another.
  for (std::size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  // Drawing from block 5 upward keeps base - 9 from wrapping below zero; the smallest base is 320,
  // giving a smallest length of 311.
  std::uniform_int_distribution<std::size_t> blocks(5, (256 << 10) / 64 - 1);
  for (int i = 0; i < 60; ++i) {
    const std::size_t base = blocks(rng) * 64;
    for (std::size_t near : {base - 9, base - 8, base - 1, base, base + 1, base + 55, base + 56})
      lengths.push_back(near);
  }

  for (const std::size_t n : lengths) {
    static const std::vector<std::size_t> kSmallOffsets{0, 1, 7}, kLargeOffsets{3};
    // Offsets 1, 3 and 7 start the data off any word boundary. Long lengths run at one offset
    // only.
    for (const std::size_t offset : n <= 260 ? kSmallOffsets : kLargeOffsets) {
      const Bytes data = Bytes(buffer).subspan(offset, n);
      const std::string expected = openssl_hex(data);
      ASSERT_EQ(hex(digest_portable(data)), expected) << "portable, length " << n << " offset " << offset;
      if (has_sha_instructions()) {
        ASSERT_EQ(hex(digest_sha_instructions(data)), expected) << "SHA instructions, length " << n;
      }
      ASSERT_EQ(hex_digest(data), expected);
    }
  }
}

// Many inputs at once: each digest lands in its input's place, however many threads share
// the work.
TEST(Sha256, ManyDigestsKeepTheirOrderOnAnyNumberOfThreads) {
  std::mt19937_64 rng(7);
  std::vector<std::byte> buffer(3 << 20);
  for (std::byte& b : buffer) b = static_cast<std::byte>(rng());
  std::vector<Bytes> inputs;
  // Each input starts one byte later than the one before, because its offset is the current count
  // of inputs. The last, 65 bytes at offset 9, and the 2 MiB one at offset 7 both fit in the 3 MiB
  // buffer.
  for (const std::size_t n : {0ul, 1ul, 55ul, 64ul, 1000ul, 1ul << 20, 3ul, 2ul << 20, 0ul, 65ul})
    inputs.push_back(Bytes(buffer).subspan(inputs.size(), n));
  std::vector<std::string> expected;
  for (const Bytes input : inputs) expected.push_back(openssl_hex(input));

  // A pin of 0 is also what the destructor restores, so the first round runs with the default
  // thread count.
  for (const unsigned threads : {0u, 1u, 3u, 4u, 16u}) {
    const fixture::PinnedBulkThreads pin(threads);
    EXPECT_EQ(hex_digests(inputs), expected) << threads << " threads";
  }
  // An empty batch must give an empty result, not fail.
  EXPECT_TRUE(hex_digests({}).empty());
}

}  // namespace
}  // namespace pagefold
