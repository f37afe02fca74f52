// The front-end files compiled into the executable, each kept as a Brotli stream and
// decompressed afresh for every request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sill {

struct EmbeddedFile {
  std::string_view key;  // "/index.html"
  std::span<const std::uint8_t> brotli;
};

// Script hashes in the policy's source form: 'sha256-<base64>'.
struct PageScriptHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  // Digests of the scripts the shell injects into every page.
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;

  // The key must match exactly; a stream that does not decompress yields nothing too.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const std::string_view> script_hashes_for(std::string_view key) const;
};

// Largest output a stream may decompress to; the files are a page's worth, not more.
inline constexpr std::size_t kMaxDecompressedAsset = 64u << 20;

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The MIME type the page gets for a path, by its extension; module scripts need a
// JavaScript type or the web view refuses them.
std::string_view content_type_for(std::string_view path);

// The policy with the given script sources appended to script-src (added as a directive
// when the policy has none).
std::string policy_with_script_sources(std::string_view csp, std::span<const std::string_view> sources);

}  // namespace sill
