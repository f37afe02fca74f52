// Bounds-checked little-endian reads over borrowed bytes. Every read from a file goes
// through these, so a hostile offset or length can only ever yield "nothing".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace pagefold {

using Bytes = std::span<const std::byte>;

inline Bytes as_bytes(std::string_view s) noexcept { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

// True when [pos, pos + len) lies inside a buffer of `size` bytes; never overflows.
constexpr bool fits(std::uint64_t size, std::uint64_t pos, std::uint64_t len) noexcept {
  return pos <= size && len <= size - pos;
}

inline bool fits(Bytes b, std::uint64_t pos, std::uint64_t len) noexcept { return fits(b.size(), pos, len); }

// Sub-span [pos, pos + len), or nothing when it does not lie inside `b`.
inline std::optional<Bytes> slice(Bytes b, std::uint64_t pos, std::uint64_t len) noexcept {
  if (!fits(b, pos, len)) return std::nullopt;
  return b.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(len));
}

template <class T>
  requires std::is_unsigned_v<T>
inline std::optional<T> read_le(Bytes b, std::uint64_t pos) noexcept {
  if (!fits(b, pos, sizeof(T))) return std::nullopt;
  T v;
  std::memcpy(&v, b.data() + pos, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Unchecked read for callers that have already proved the bytes are there.
template <class T>
  requires std::is_unsigned_v<T>
inline T load_le(const std::byte* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline std::uint8_t byte_at(Bytes b, std::size_t i) noexcept { return std::to_integer<std::uint8_t>(b[i]); }

}  // namespace pagefold
