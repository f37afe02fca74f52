// The engine's own SHA-256 (FIPS 180-4), used for the digests in the recovery report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pagefold {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest digest(std::span<const std::byte> data) noexcept;
// 64 lowercase hexadecimal characters.
std::string hex_digest(std::span<const std::byte> data);
// hex_digest of each input, in the inputs' order, computed on bulk_threads() threads.
std::vector<std::string> hex_digests(std::span<const std::span<const std::byte>> inputs);

namespace sha256_detail {
// Both implementations, so tests and benchmarks can pin one; `digest` picks at run time.
Sha256Digest digest_portable(std::span<const std::byte> data) noexcept;
bool has_sha_instructions() noexcept;
// Only call when has_sha_instructions() is true.
Sha256Digest digest_sha_instructions(std::span<const std::byte> data) noexcept;
}  // namespace sha256_detail

}  // namespace pagefold
