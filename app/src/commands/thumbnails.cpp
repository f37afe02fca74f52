/*
 * Turns picture files under the app data folder into JPEG thumbnails carried as data URLs.
 * make_thumbnails clamps the edge and resolves the root. Each path that resolves inside the root
 * goes to thumbnail_one, which checks the file's kind, size and format, reads it under the cap,
 * and has make_thumbnail decode, scale, flatten and encode it. base64 then wraps the JPEG. A file
 * that fails any step is left out without an error, so the result can be shorter than the list of
 * paths.
 */
#include "thumbnails.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <new>
#include <system_error>

#include "commands.hpp"
#include "pagefold/pictures/image.hpp"
#include "read_file.hpp"

namespace pagefold::app {

namespace {

namespace fs = std::filesystem;

// Together with kMaxEdge, this is the range the requested edge is clamped into.
constexpr std::uint32_t kMinEdge = 64;
constexpr std::uint32_t kMaxEdge = 400;
// 64 MiB, the largest picture file that is read at all.
constexpr std::uintmax_t kMaxPictureBytes = std::uintmax_t{64} << 20;

std::optional<std::string> base64(std::span<const std::byte> bytes) {
  // EVP_EncodeBlock takes and returns an int, and its output is 4 characters per 3 input bytes.
  // Capping the input at INT_MAX / 4 * 3 keeps the output length inside an int.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3)) return std::nullopt;
  // Four characters per started group of three bytes, plus one for the terminating NUL
  // EVP_EncodeBlock writes. For 10 bytes that is 4 * 4 + 1 = 17, and the 16 characters it reports
  // remain after the resize.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::expected<Thumbnail, std::string> make_thumbnail(std::span<const std::byte> file_bytes, ImageFormat format,
                                                     std::uint32_t edge) {
  if (edge == 0) return std::unexpected("the thumbnail edge is 0");
  auto decoded = decode_image(file_bytes, format, kThumbnailDecodeLimits);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  try {
    const ImageSize size = fit_inside(decoded->width, decoded->height, edge, edge);
    Image scaled = resize_area(*decoded, size.width, size.height);
    *decoded = Image{};  // release the full-size picture before encoding
    Image rgb = to_rgb8(scaled, Rgb8{255, 255, 255});
    auto jpeg = encode_jpeg(rgb, kThumbnailJpeg);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return Thumbnail{std::move(*jpeg), size.width, size.height};
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory while making the thumbnail");
  }
}

std::optional<ProofThumb> thumbnail_one(const fs::path& canonical, std::uint32_t edge) {
  std::error_code ec;
  const auto status = fs::status(canonical, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(canonical, ec);
  // Empty files and files over 64 MiB are skipped before any reading.
  if (ec || size < 1 || size > kMaxPictureBytes) return std::nullopt;

  const auto format = image_format_for_file_name(canonical.filename().native());
  if (!format) return std::nullopt;

  // The cap holds even if the file grows after its size was looked at.
  const auto bytes = read_whole_file(canonical, kMaxPictureBytes);
  if (!bytes) return std::nullopt;
  const auto thumb = make_thumbnail(std::as_bytes(std::span(*bytes)), *format, edge);
  if (!thumb) return std::nullopt;
  auto encoded = base64(thumb->jpeg);
  if (!encoded) return std::nullopt;

  return ProofThumb{path_text(canonical), path_text(canonical.filename()), "data:image/jpeg;base64," + *encoded,
                    thumb->width, thumb->height};
}

std::expected<std::vector<ProofThumb>, std::string> make_thumbnails(const CommandContext& ctx,
                                                                    std::span<const std::string> paths,
                                                                    std::uint32_t max_edge) {
  // For example, a request for 1,000 becomes 400, and one for 10 becomes 64.
  const std::uint32_t edge = std::clamp(max_edge, kMinEdge, kMaxEdge);

  static constexpr std::string_view kFolderError = "Could not resolve the app folder: ";
  auto folder = ctx.app_data_dir();
  if (!folder) return std::unexpected(std::string(kFolderError) + folder.error());
  std::error_code ec;
  const fs::path root = fs::canonical(*folder, ec);
  if (ec) return std::unexpected(std::string(kFolderError) + ec.message());

  std::vector<ProofThumb> thumbs;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    const fs::path canonical = fs::canonical(path, ec);
    // A path that cannot be resolved, or that leads outside the root, is skipped rather than
    // failing the whole call.
    if (ec || !lies_within(canonical, root)) continue;
    if (auto thumb = thumbnail_one(canonical, edge)) thumbs.push_back(std::move(*thumb));
  }
  return thumbs;
}

}  // namespace pagefold::app
