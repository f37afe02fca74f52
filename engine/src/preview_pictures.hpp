// Preview mode of the HTML export: reduced copies of the larger recovered pictures.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "html_export.hpp"

namespace pagefold {

// Called by export_html after it has created the export folder and, when there are
// attachments, `attachments_dir`. Writes only preview pictures (export flag false).
std::expected<HtmlExportResult, OsError> write_preview_pictures(const RecoveryReport& report,
                                                                std::span<const RecoveredAttachment> attachments,
                                                                const std::filesystem::path& attachments_dir);

// "<stem>-preview.jpg" for a JPEG source, "<stem>-preview.png" otherwise.
std::string preview_picture_name(std::string_view file_name, bool jpeg_source);

}  // namespace pagefold
