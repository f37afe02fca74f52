// The offline HTML notebook (full mode) and the shared entry that also runs preview mode.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/written_file.hpp"
#include "pagefold/system/os_error.hpp"
#include "readers/sections.hpp"
#include "run/report.hpp"

namespace pagefold {

std::expected<HtmlExportResult, OsError> export_html(const RecoveryReport& report,
                                                     std::span<const RecoveredAttachment> attachments,
                                                     const std::filesystem::path& export_dir, bool full);

std::string html_escape(std::string_view text);
// The length of html_escape(text), and html_escape(text) appended to `out`, for files that
// are reserved whole before they are filled.
std::size_t html_escaped_size(std::string_view text) noexcept;
void append_html_escaped(std::string& out, std::string_view text);
std::string page_slug(std::string_view title);

}  // namespace pagefold
