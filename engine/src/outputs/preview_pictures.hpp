// Preview mode of the HTML export: reduced copies of the larger recovered pictures.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/written_file.hpp"
#include "pagefold/system/os_error.hpp"
#include "readers/sections.hpp"
#include "run/report.hpp"

namespace pagefold {

class WorkBudget;

// Called by export_html after it has created the export folder and, when there are
// attachments, `attachments_dir`. Writes only preview pictures (export flag false).
std::expected<HtmlExportResult, OsError> write_preview_pictures(const RecoveryReport& report,
                                                                std::span<const RecoveredAttachment> attachments,
                                                                const std::filesystem::path& attachments_dir);
// The same with the run's picture work drawn from `budget` instead of a budget of
// preview_work_budget(the bytes of the pictures).
std::expected<HtmlExportResult, OsError> write_preview_pictures(const RecoveryReport& report,
                                                                std::span<const RecoveredAttachment> attachments,
                                                                const std::filesystem::path& attachments_dir,
                                                                WorkBudget& budget);

// The picture work a preview run may do, in units of about a camera JPEG's pixel, given the
// bytes of its pictures (the inline images): room for one picture of the largest canvas the
// decode limits admit, plus 1024 units per byte.
std::uint64_t preview_work_budget(std::uint64_t picture_bytes) noexcept;

// One picture's preview as a run makes it, its work drawn from `budget`: the reduced copy,
// encoded, or nothing when it gets none (not decodable, outside the limits, no larger
// than the box, out of budget, or an encoding that fails). Whether it is smaller than the
// original is not checked here.
struct PreviewPicture {
  std::vector<std::byte> bytes;
  bool jpeg_source = false;
};
std::optional<PreviewPicture> make_preview_picture(std::span<const std::byte> original, WorkBudget& budget);

// "<stem>-preview.jpg" for a JPEG source, "<stem>-preview.png" otherwise.
std::string preview_picture_name(std::string_view file_name, bool jpeg_source);

}  // namespace pagefold
