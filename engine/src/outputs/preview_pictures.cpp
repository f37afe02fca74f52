#include "outputs/preview_pictures.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "outputs/writer.hpp"
#include "pagefold/pictures/image.hpp"

namespace pagefold {

namespace {

constexpr std::uint32_t kPreviewEdge = 240;

// The floor pays for one picture of the largest canvas that decoding admits (256 MiB, at
// no more than a unit a byte however it is stored), so a run's first picture does not go
// without a preview for want of budget; only scans or smoothing repeated over the largest
// canvases can cost more. Past the floor, 1024 units per byte of picture: deflate, the best
// coder among the inline formats, stores at most 1032 bytes in one, so real pictures stay
// well inside it while a hostile section's work is held to a fixed cost per byte it holds.
constexpr std::uint64_t kBudgetFloor = kPreviewDecodeLimits.max_alloc_bytes;
constexpr std::uint64_t kBudgetPerByte = 1024;

// Encoding the reduced copy, in the budget's units (the decoders' own rates are beside
// them): the encoder's state and buffers, then PNG filters and deflates every byte, JPEG
// converts and compresses every pixel (twice, to optimise its tables).
constexpr double kPngPreviewUnits = 70'000;
constexpr double kPngPreviewUnitsPerByte = 2.5;
constexpr double kJpegPreviewUnits = 20'000;
constexpr double kJpegPreviewUnitsPerPixel = 3;

std::uint64_t encoding_units(const Image& reduced, bool jpeg) {
  const double pixels = static_cast<double>(reduced.width) * reduced.height;
  if (jpeg) return static_cast<std::uint64_t>(kJpegPreviewUnits + pixels * kJpegPreviewUnitsPerPixel) + 1;
  const double bytes = pixels * reduced.channels() * (reduced.bit_depth / 8);
  return static_cast<std::uint64_t>(kPngPreviewUnits + bytes * kPngPreviewUnitsPerByte) + 1;
}

}  // namespace

// Silent by design: a picture without a preview is no error.
std::optional<PreviewPicture> make_preview_picture(std::span<const std::byte> original, WorkBudget& budget) {
  const auto format = guess_image_format(original);
  if (!format) return std::nullopt;
  const bool jpeg = *format == ImageFormat::Jpeg;
  DecodeLimits limits = kPreviewDecodeLimits;
  limits.budget = &budget;
  auto reduced = decode_reduced(original, *format, limits, kPreviewEdge);
  if (!reduced || !*reduced) return std::nullopt;
  if (!budget.take(encoding_units(**reduced, jpeg))) return std::nullopt;
  try {
    auto encoded = jpeg ? encode_jpeg(to_rgb8(**reduced), kPreviewJpeg) : encode_png(**reduced);
    if (!encoded) return std::nullopt;
    return PreviewPicture{std::move(*encoded), jpeg};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string preview_picture_name(std::string_view file_name, bool jpeg_source) {
  std::string name(split_file_name(file_name).stem);
  name += jpeg_source ? "-preview.jpg" : "-preview.png";
  return name;
}

std::uint64_t preview_work_budget(std::uint64_t picture_bytes) noexcept {
  std::uint64_t budget = 0;
  if (__builtin_mul_overflow(picture_bytes, kBudgetPerByte, &budget) ||
      __builtin_add_overflow(budget, kBudgetFloor, &budget)) {
    return UINT64_MAX;
  }
  return budget;
}

std::expected<HtmlExportResult, OsError> write_preview_pictures(const RecoveryReport& report,
                                                                std::span<const RecoveredAttachment> attachments,
                                                                const std::filesystem::path& attachments_dir) {
  const std::size_t paired = std::min(report.attachments.size(), attachments.size());
  std::uint64_t picture_bytes = 0;
  for (std::size_t i = 0; i < paired; ++i) {
    if (report.attachments[i].inline_image) picture_bytes += attachments[i].bytes.size();
  }
  WorkBudget budget(preview_work_budget(picture_bytes));
  return write_preview_pictures(report, attachments, attachments_dir, budget);
}

std::expected<HtmlExportResult, OsError> write_preview_pictures(const RecoveryReport& report,
                                                                std::span<const RecoveredAttachment> attachments,
                                                                const std::filesystem::path& attachments_dir,
                                                                WorkBudget& budget) {
  HtmlExportResult result;
  const std::size_t paired = std::min(report.attachments.size(), attachments.size());
  result.written.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) {
    const AttachmentEntry& entry = report.attachments[i];
    WrittenAttachment written{entry.file_name, entry.file_name, 0, WrittenAs::NotWritten};
    // Once the budget is spent, the remaining pictures are skipped like failed ones.
    if (entry.inline_image && !budget.exhausted()) {
      const auto& original = attachments[i].bytes;
      auto preview = make_preview_picture(original, budget);
      if (preview && preview->bytes.size() < original.size()) {
        std::string asked = preview_picture_name(entry.file_name, preview->jpeg_source);
        const auto path = write_beside_never_over(attachments_dir / asked, preview->bytes, false);
        if (!path) return std::unexpected(path.error());
        written = {std::move(asked), path->filename().string(), preview->bytes.size(), WrittenAs::PreviewThumbnail};
        ++result.files_written;
      }
    }
    result.written.push_back(std::move(written));
  }
  return result;
}

}  // namespace pagefold
