/*
 * Writes reduced copies of inline pictures for the HTML preview. reduce_picture decodes a picture
 * within kPreviewDecodeLimits and fits it inside a 240-pixel box. It then re-encodes the result as
 * JPEG for a JPEG source and as PNG otherwise. write_preview_pictures pairs the report's
 * attachment entries with the recovered bytes by index and writes a preview only when it is
 * smaller than the original. It returns one WrittenAttachment per pair.
 */
#include "preview_pictures.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "image.hpp"
#include "writer.hpp"

namespace pagefold {

namespace {

constexpr std::uint32_t kPreviewEdge = 240;

struct PreviewPicture {
  std::vector<std::byte> bytes;
  bool jpeg_source = false;
};

// The reduced copy of a picture, or nothing when it gets none: not decodable, within the
// limits or not, no larger than the box, or an encoding that fails. Silent by design.
std::optional<PreviewPicture> reduce_picture(std::span<const std::byte> original) {
  const auto format = guess_image_format(original);
  if (!format) return std::nullopt;
  const bool jpeg = *format == ImageFormat::Jpeg;
  auto decoded = decode_image(original, *format, kPreviewDecodeLimits);
  if (!decoded) return std::nullopt;
  // A picture already within 240×240 gets no preview.
  if (decoded->width <= kPreviewEdge && decoded->height <= kPreviewEdge) return std::nullopt;
  try {
    const ImageSize size = fit_inside_exact(decoded->width, decoded->height, kPreviewEdge, kPreviewEdge);
    Image reduced = resize_area(*decoded, size.width, size.height);
    *decoded = Image{};
    auto encoded = jpeg ? encode_jpeg(to_rgb8(reduced), kPreviewJpeg) : encode_png(reduced);
    if (!encoded) return std::nullopt;
    return PreviewPicture{std::move(*encoded), jpeg};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::string preview_picture_name(std::string_view file_name, bool jpeg_source) {
  // The stem is the name before its last dot, so "photo.JPG" from a JPEG gives
  // "photo-preview.jpg".
  std::string name(split_file_name(file_name).stem);
  name += jpeg_source ? "-preview.jpg" : "-preview.png";
  return name;
}

std::expected<HtmlExportResult, OsError> write_preview_pictures(const RecoveryReport& report,
                                                                std::span<const RecoveredAttachment> attachments,
                                                                const std::filesystem::path& attachments_dir) {
  HtmlExportResult result;
  // Only indices present in both lists are handled, and extra entries on either side are ignored.
  const std::size_t paired = std::min(report.attachments.size(), attachments.size());
  result.written.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) {
    const AttachmentEntry& entry = report.attachments[i];
    WrittenAttachment written{entry.file_name, 0, WrittenAs::NotWritten};
    if (entry.inline_image) {
      const auto& original = attachments[i].bytes;
      auto preview = reduce_picture(original);
      // A preview is kept only when it is strictly smaller than the original.
      if (preview && preview->bytes.size() < original.size()) {
        // The flag false keeps previews out of the emitted-outputs list. A taken name yields a
        // numbered alternative.
        const auto path = write_beside_never_over(
            attachments_dir / preview_picture_name(entry.file_name, preview->jpeg_source), preview->bytes, false);
        // The first write failure ends the call, and previews already written stay on disk.
        if (!path) return std::unexpected(path.error());
        written = {path->filename().string(), preview->bytes.size(), WrittenAs::PreviewThumbnail};
        ++result.files_written;
      }
    }
    // Every paired attachment gets an entry, written or not, in the same order.
    result.written.push_back(std::move(written));
  }
  return result;
}

}  // namespace pagefold
