#include "outputs/html_export.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <system_error>

#include "outputs/console.hpp"
#include "outputs/preview_pictures.hpp"
#include "outputs/writer.hpp"
#include "pagefold/bytes.hpp"
#include "pagefold/text/unicode.hpp"

namespace pagefold {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDoctype = "<!doctype html><meta charset=\"utf-8\">\n";

constexpr std::string_view kIndexHead =
    "<title>Recovered OneNote notebook</title>\n"
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;margin:2rem "
    "auto;line-height:1.5;padding:0 1rem}li{margin:.25rem 0}.note{color:#555;font-size:.9rem}</style>\n"
    "<h1>Recovered OneNote notes</h1>\n";

constexpr std::string_view kPasswordNote =
    "<p class=\"note\"><strong>Note:</strong> this section has password-protected content, reported but never "
    "decrypted.</p>\n";

constexpr std::string_view kAttachmentsHeading =
    "<h2>Recovered images &amp; attachments</h2>\n"
    "<p class=\"note\">These embedded files were extracted from your section and verified by file signature. "
    "Each is saved under <code>attachments/</code>.</p>\n";

constexpr std::string_view kLimitationsHeading =
    "<h2 class=\"note\">Notes on this recovery</h2>\n"
    "<ul class=\"note\">\n";

constexpr std::string_view kPageStyle =
    "<style>body{font-family:-apple-system,BlinkMacSystemFont,sans-serif;max-width:820px;margin:2rem "
    "auto;line-height:1.55;padding:0 1rem}h1{border-bottom:1px solid #ddd;padding-bottom:.4rem}p{white-space:pre-"
    "wrap}</style>\n";

std::string page_file(const Page& page) {
  const std::string title = html_escape(page.title);
  std::string out{kDoctype};
  out += "<title>" + title + "</title>\n";
  out += kPageStyle;
  out += "<h1>" + title + "</h1>\n";
  const std::string_view text = page.text;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t cut = text.find("\n\n", start);
    const std::string_view piece = text.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (!is_blank(piece)) out += "<p>" + html_escape(piece) + "</p>\n";
    if (cut == std::string_view::npos) break;
    start = cut + 2;
  }
  return out;
}

void append_attachment_line(std::string& index, const AttachmentEntry& entry, std::string_view written_name) {
  const std::string link = html_escape("attachments/" + std::string(written_name));
  const std::string name = html_escape(entry.file_name);
  const std::string kind = html_escape(entry.kind);
  const std::string size = std::to_string(entry.size);
  if (entry.inline_image) {
    index += "<figure><img src=\"" + link + "\" alt=\"" + name +
             "\" style=\"max-width:100%;height:auto;border:1px solid #eee\"><figcaption class=\"note\">" + name +
             " \u00B7 " + kind + " \u00B7 " + size + " bytes</figcaption></figure>\n";
  } else {
    index += "<p><a href=\"" + link + "\">" + name + "</a> <span class=\"note\">(" + kind + ", " + size +
             " bytes)</span></p>\n";
  }
}

std::expected<fs::path, OsError> write_text(const fs::path& path, std::string_view text) {
  return write_beside_never_over(path, as_bytes(text), true);
}

std::expected<HtmlExportResult, OsError> write_full(const RecoveryReport& report,
                                                    std::span<const RecoveredAttachment> attachments,
                                                    const fs::path& export_dir, const fs::path& attachments_dir) {
  HtmlExportResult result;
  const std::size_t paired = std::min(report.attachments.size(), attachments.size());
  for (std::size_t i = 0; i < paired; ++i) {
    const auto& bytes = attachments[i].bytes;
    auto written = write_beside_never_over(attachments_dir / report.attachments[i].file_name, bytes, true);
    if (!written) return std::unexpected(written.error());
    result.written.push_back(
        {report.attachments[i].file_name, written->filename().string(), bytes.size(), WrittenAs::Original});
    ++result.files_written;
  }

  std::string index{kDoctype};
  index += kIndexHead;
  index += "<p class=\"note\">" + std::to_string(report.page_count) + " pages \u00B7 " +
           std::to_string(report.objects_seen) + " objects \u00B7 " + std::to_string(report.recovered_char_count) +
           " characters recovered. Read locally, nothing uploaded.</p>\n";
  if (report.has_password_protected_content) index += kPasswordNote;
  index += "<ul>\n";
  for (const Page& page : report.pages) {
    const std::string wanted = std::to_string(page.index) + "_" + page_slug(page.title) + ".html";
    auto written = write_text(export_dir / wanted, page_file(page));
    if (!written) return std::unexpected(written.error());
    index +=
        "<li><a href=\"" + html_escape(written->filename().string()) + "\">" + html_escape(page.title) + "</a></li>\n";
  }
  index += "</ul>\n";
  if (!report.attachments.empty()) index += kAttachmentsHeading;
  for (std::size_t i = 0; i < report.attachments.size(); ++i) {
    const AttachmentEntry& entry = report.attachments[i];
    append_attachment_line(index, entry, i < result.written.size() ? result.written[i].written_name : entry.file_name);
  }
  if (!report.catalogued_objects.empty()) {
    index += "<p class=\"note\">" + std::to_string(report.catalogued_objects.size()) +
             " further embedded object(s) were located but not a recognised file type \u2014 they are listed in the "
             "JSON report as present-but-not-extracted, never guessed.</p>\n";
  }
  index += kLimitationsHeading;
  for (const std::string& sentence : report.limitations) index += "<li>" + html_escape(sentence) + "</li>\n";
  index += "</ul>\n";

  auto written = write_text(export_dir / "index.html", index);
  if (!written) return std::unexpected(written.error());
  result.index = *written;
  if (written->filename() != "index.html") {
    std::cerr << "note: an index.html was already in that folder, so yours is untouched and the recovered one was "
                 "written as "
              << console_safe(written->string()) << '\n';
  }
  return result;
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string page_slug(std::string_view title) {
  std::string slug;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const char32_t c = next_scalar(title, pos);
    char mapped = '_';
    if (c >= 'A' && c <= 'Z')
      mapped = static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      mapped = static_cast<char>(c);
    // Runs of underscores collapse to one as they are built.
    if (mapped == '_' && !slug.empty() && slug.back() == '_') continue;
    slug += mapped;
  }
  const auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) return "untitled";
  const auto last = slug.find_last_not_of('_');
  return slug.substr(first, last - first + 1);
}

std::expected<HtmlExportResult, OsError> export_html(const RecoveryReport& report,
                                                     std::span<const RecoveredAttachment> attachments,
                                                     const fs::path& export_dir, bool full) {
  std::error_code ec;
  fs::create_directories(export_dir, ec);
  if (ec) return std::unexpected(OsError::from_code(ec));
  const fs::path attachments_dir = export_dir / "attachments";
  if (!attachments.empty()) {
    fs::create_directories(attachments_dir, ec);
    if (ec) return std::unexpected(OsError::from_code(ec));
  }
  if (!full) return write_preview_pictures(report, attachments, attachments_dir);
  return write_full(report, attachments, export_dir, attachments_dir);
}

}  // namespace pagefold
