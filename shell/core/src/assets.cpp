/*
 * Decompresses the embedded front-end files, picks a MIME type from a path's extension and adds
 * script hashes to a Content-Security-Policy. EmbeddedAssets::get finds a file by exact key and
 * runs its Brotli stream through brotli_decompress on every call, with no cache. script_hashes_for
 * finds a page's list the same way and gives an empty span for an unlisted page.
 */
#include "sill/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace sill {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = sizeof chunk - available_out;
    // Checked before appending, so the output never passes kMaxDecompressedAsset; a stream that
    // would go past it is refused whole rather than cut.
    if (out.size() + produced > kMaxDecompressedAsset) return std::nullopt;
    out.insert(out.end(), chunk, chunk + produced);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what was stored.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // All input is supplied at once, so only a full output chunk calls for another round; needing
    // more input means the stream is cut short.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends inside the stream
  }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const auto it = std::ranges::find(files, key, &EmbeddedFile::key);
  if (it == files.end()) return std::nullopt;
  return brotli_decompress(it->brotli);
}

std::span<const std::string_view> EmbeddedAssets::script_hashes_for(std::string_view key) const {
  const auto it = std::ranges::find(page_script_hashes, key, &PageScriptHashes::key);
  if (it == page_script_hashes.end()) return {};
  return it->hashes;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Only the last path segment is searched, and the extension is lowercased in ASCII:
  // "/assets/App.JS" gives text/javascript, while "/v1.2/readme" has no dot in its name and gets
  // application/octet-stream.
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot));
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& t : kTypes)
    if (t.extension == extension) return t.mime;
  return "application/octet-stream";
}

std::string policy_with_script_sources(std::string_view csp, std::span<const std::string_view> sources) {
  if (sources.empty()) return std::string(csp);
  std::string extra;
  for (const auto s : sources) {
    extra += ' ';
    extra += s;
  }
  std::string out;
  bool found = false;
  std::size_t start = 0;
  // Each ';'-separated directive is copied as written, and the sources go after every one whose
  // text past leading spaces is script-src: "default-src 'self'; script-src 'self'" with hash h
  // becomes "default-src 'self'; script-src 'self' h".
  while (start <= csp.size()) {
    auto end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view directive = csp.substr(start, end - start);
    const auto first = directive.find_first_not_of(' ');
    const std::string_view trimmed = first == std::string_view::npos ? std::string_view{} : directive.substr(first);
    out += directive;
    if (trimmed == "script-src" || trimmed.starts_with("script-src ")) {
      out += extra;
      found = true;
    }
    if (end == csp.size()) break;
    out += ';';
    start = end + 1;
  }
  // Without a script-src one is added: "default-src 'self'" becomes "default-src 'self';
  // script-src h", and an empty policy becomes "script-src h".
  if (!found) {
    if (!out.empty()) out += "; ";
    out += "script-src";
    out += extra;
  }
  return out;
}

}  // namespace sill
