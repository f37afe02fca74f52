/*
 * Computes SHA-256 digests with one of two block-compression routines behind the Compress pointer:
 * a portable one, and, on x86 builds, one using the CPU's SHA extensions. The routine is picked
 * once, on first use, by a CPUID check. run does the work both share: it compresses the full
 * 64-byte blocks where they lie, pads the tail with the bit length, and writes the state out
 * big-endian. hex_digests hashes many inputs through for_each_bulk and returns lower-case hex in
 * input order, while sha256_detail reaches each routine directly.
 */
#include "run/sha256.hpp"

#include <cstring>
#include <utility>

#include "readers/parallel.hpp"

#if defined(__x86_64__) || defined(__i386__)
// Set only for x86 builds; elsewhere the SHA-extension code is not compiled and every path uses
// compress_portable.
#define PAGEFOLD_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define PAGEFOLD_SHA_X86 0
#endif

namespace pagefold {

namespace {

// One constant per round, aligned to 64 so that the SHA-extension path can read them four at a
// time with an aligned load.
alignas(64) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Each digest starts from a copy of these eight words, and compression then updates that copy in
// place.
constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

using Compress = void (*)(std::uint32_t* state, const unsigned char* blocks, std::size_t count) noexcept;

constexpr std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

std::uint32_t load_be32(const unsigned char* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// state is updated in place, block after block, so one call with count blocks gives the same
// result as count calls of one block each. blocks must hold count * 64 bytes.
void compress_portable(std::uint32_t* state, const unsigned char* blocks, std::size_t count) noexcept {
  std::uint32_t w[64];
  for (; count > 0; --count, blocks += 64) {
    // The first 16 schedule words are the block read as big-endian 32-bit words; the other 48 are
    // derived from earlier ones.
    for (int t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the incoming state rather than replacing it, which chains the
    // blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if PAGEFOLD_SHA_X86

// Only functions with this attribute may use the SHA and SSE instructions, so the rest of the file
// builds for the base target. They must run only where cpu_has_sha has answered yes.
#define PF_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds of group G (rounds 4G..4G+3) with the SHA extensions, and the message
// schedule for the groups ahead: w[G % 4] holds the words of this group.
template <int G>
PF_SHA_TARGET __attribute__((always_inline)) inline void four_rounds(__m128i& abef, __m128i& cdgh,
                                                                     __m128i (&w)[4]) noexcept {
  // w is a ring of four groups indexed by G % 4. Groups 0 to 3 come straight from the block. Each
  // later group is started by msg1 three groups earlier (G 1 to 12 start groups 4 to 15) and
  // finished by msg2 one group earlier (G 3 to 14 finish groups 4 to 15), so it is ready when its
  // rounds begin.
  __m128i msg = _mm_add_epi32(w[G % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * G)));
  // Each sha256rnds2 does two rounds from the low two words of msg. The shuffle below moves the
  // upper two words down for the second pair, so each four_rounds call does four rounds.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
  if constexpr (G >= 3 && G <= 14) {
    // Finish the next group's words: add W[t-7] and the sigma1 terms.
    const __m128i t7 = _mm_alignr_epi8(w[G % 4], w[(G + 3) % 4], 4);
    w[(G + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(G + 1) % 4], t7), w[G % 4]);
  }
  msg = _mm_shuffle_epi32(msg, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
  if constexpr (G >= 1 && G <= 12) {
    // Start the words three groups ahead: W[t-16] plus the sigma0 terms.
    w[(G + 3) % 4] = _mm_sha256msg1_epu32(w[(G + 3) % 4], w[G % 4]);
  }
}

// The fold expression expands to four_rounds<0> through four_rounds<15>, called in order, so each
// group's index is a compile-time constant for the if constexpr tests.
template <int... G>
PF_SHA_TARGET __attribute__((always_inline)) inline void all_rounds(__m128i& abef, __m128i& cdgh, __m128i (&w)[4],
                                                                    std::integer_sequence<int, G...>) noexcept {
  (four_rounds<G>(abef, cdgh, w), ...);
}

PF_SHA_TARGET void compress_sha_ni(std::uint32_t* state, const unsigned char* blocks, std::size_t count) noexcept {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions want the state as ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    // The state before the block is kept so that the rounds' result can be added to it, as
    // compress_portable does.
    const __m128i abef_saved = abef, cdgh_saved = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_swap);
    }
    all_rounds(abef, cdgh, w, std::make_integer_sequence<int, 16>{});
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }

  // Undoing the ABEF/CDGH split puts the words back in the same a-to-h layout compress_portable
  // uses, so run can take either routine.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool cpu_has_sha() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 1 reports SSSE3 (ECX bit 9) and SSE4.1 (ECX bit 19), and leaf 7 subleaf 0 reports SHA
  // (EBX bit 29). If either leaf is unavailable, the answer is no.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0, sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

#endif

// Full blocks are hashed where they lie; only the tail is copied, into the padding.
Sha256Digest run(Compress compress, std::span<const std::byte> data) noexcept {
  std::uint32_t state[8];
  std::memcpy(state, kInitial, sizeof state);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Full blocks are compressed straight from data; only the remainder, 0 to 63 bytes, is copied
  // into tail.
  const std::size_t full = data.size() / 64;
  if (full > 0) compress(state, bytes, full);

  unsigned char tail[128] = {};
  const std::size_t rest = data.size() % 64;
  if (rest > 0) std::memcpy(tail, bytes + full * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length must fit after the tail: with up to 55 bytes they fit in
  // one block, otherwise a second block is needed. For 60 bytes, tail[60] is 0x80 and the length
  // 480 fills bytes 120 to 127. Empty input gives one block holding 0x80 and a zero length.
  const std::size_t tail_blocks = rest < 56 ? 1 : 2;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The bit count is written big-endian, with its lowest byte last in the final block.
  for (int i = 0; i < 8; ++i) tail[tail_blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  compress(state, tail, tail_blocks);

  Sha256Digest out;
  // Each state word becomes four bytes, most significant first.
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
  }
  return out;
}

Compress choose() noexcept {
#if PAGEFOLD_SHA_X86
  if (cpu_has_sha()) return compress_sha_ni;
#endif
  return compress_portable;
}

}  // namespace

namespace sha256_detail {

Sha256Digest digest_portable(std::span<const std::byte> data) noexcept { return run(compress_portable, data); }

bool has_sha_instructions() noexcept {
#if PAGEFOLD_SHA_X86
  // The CPUID check runs once and its answer is kept for later calls.
  static const bool has = cpu_has_sha();
  return has;
#else
  return false;
#endif
}

Sha256Digest digest_sha_instructions(std::span<const std::byte> data) noexcept {
#if PAGEFOLD_SHA_X86
  return run(compress_sha_ni, data);
#else
  // Without the x86 path this falls back to the portable routine, so callers get the same digest
  // either way.
  return run(compress_portable, data);
#endif
}

}  // namespace sha256_detail

Sha256Digest digest(std::span<const std::byte> data) noexcept {
  // The routine is chosen once, on the first call, and every later call reuses it. Static
  // initialisation makes that choice happen only once even when several threads hash at the same
  // time.
  static const Compress compress = choose();
  return run(compress, data);
}

namespace {

std::string to_hex(const Sha256Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    // Two characters per byte, high nibble first, so a 32-byte digest fills all 64 characters.
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string hex_digest(std::span<const std::byte> data) { return to_hex(digest(data)); }

std::vector<std::string> hex_digests(std::span<const std::span<const std::byte>> inputs) {
  // Each slot is written by exactly one index, so the per-input calls never write to the same
  // element.
  std::vector<Sha256Digest> digests(inputs.size());
  std::uint64_t bytes = 0;
  for (const auto& input : inputs) bytes += input.size();
  for_each_bulk(inputs.size(), bytes, [&](std::size_t i) { digests[i] = digest(inputs[i]); });
  std::vector<std::string> out;
  out.reserve(digests.size());
  // Results come out in input order, whatever order the digests were computed in.
  for (const Sha256Digest& d : digests) out.push_back(to_hex(d));
  return out;
}

}  // namespace pagefold
