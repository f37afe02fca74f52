/*
 * Builds the offline HTML notebook, or hands a preview run to the preview-picture writer.
 * export_html makes the folders. write_full then writes the attachments under attachments/, then
 * one file per page, then index.html last, because the index must link each file under the name it
 * really got. Every file goes through write_beside_never_over, which may choose another name
 * rather than overwrite. Those names come back through HtmlExportResult and a list of renamed
 * pages. Each file's text is made by compose_sized, which runs one composition twice: first
 * counting through Measure, then appending through Fill.
 */
#include "outputs/html_export.hpp"

#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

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

// Measures what a composition appends, so that its file can be reserved whole first.
struct Measure {
  std::size_t size = 0;
  void add(std::string_view s) noexcept { size += s.size(); }
  // Must grow by exactly what Fill::add_escaped appends, since html_escaped_size mirrors
  // append_html_escaped entity for entity.
  void add_escaped(std::string_view s) noexcept { size += html_escaped_size(s); }
};

// The second pass: it receives the same calls as Measure, but appends into the reserved string.
struct Fill {
  std::string& out;
  void add(std::string_view s) { out += s; }
  void add_escaped(std::string_view s) { append_html_escaped(out, s); }
};

// Runs `compose` twice: once to measure the file, once to fill a string reserved to that
// size. A file's content is held once, never regrown and never copied from temporaries.
template <class Compose>
std::string compose_sized(const Compose& compose) {
  Measure measure;
  compose(measure);
  std::string out;
  out.reserve(measure.size);
  Fill fill{out};
  // Both passes must make the same calls. A composition that branched differently the second time
  // would outgrow the reserve.
  compose(fill);
  return out;
}

// The page text cut at every "\n\n"; blank pieces are no paragraphs.
template <class Fn>
void for_each_paragraph(std::string_view text, const Fn& fn) {
  std::size_t start = 0;
  // The bound is <=, so a text ending in "\n\n" still visits its empty tail, which is then skipped
  // as blank. For "a\n\n\n\nb" the pieces are "a", "" (skipped) and "b".
  while (start <= text.size()) {
    const std::size_t cut = text.find("\n\n", start);
    // An npos count makes substr take the rest of the text.
    const std::string_view piece = text.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (!is_blank(piece)) fn(piece);
    if (cut == std::string_view::npos) break;
    start = cut + 2;
  }
}

// The title is escaped twice, once for <title> and once for <h1>. Single line breaks inside a
// paragraph stay in the text and are shown by the pre-wrap style.
std::string page_file(const Page& page) {
  return compose_sized([&](auto& file) {
    file.add(kDoctype);
    file.add("<title>");
    file.add_escaped(page.title);
    file.add("</title>\n");
    file.add(kPageStyle);
    file.add("<h1>");
    file.add_escaped(page.title);
    file.add("</h1>\n");
    for_each_paragraph(page.text, [&](std::string_view paragraph) {
      file.add("<p>");
      file.add_escaped(paragraph);
      file.add("</p>\n");
    });
  });
}

std::string page_file_name(const Page& page) {
  // The page index keeps names apart when titles slug alike. Pages 3 and 4, both titled "To do!",
  // give 3_to_do.html and 4_to_do.html.
  return std::to_string(page.index) + "_" + page_slug(page.title) + ".html";
}

template <class Sink>
void add_attachment_line(Sink& index, const AttachmentEntry& entry, std::string_view written_name) {
  const std::string size = std::to_string(entry.size);
  const auto add_link = [&] {
    index.add("attachments/");
    index.add_escaped(written_name);
  };
  // Inline images are shown in place as figures; every other file gets a plain link.
  if (entry.inline_image) {
    index.add("<figure><img src=\"");
    add_link();
    index.add("\" alt=\"");
    index.add_escaped(entry.file_name);
    index.add("\" style=\"max-width:100%;height:auto;border:1px solid #eee\"><figcaption class=\"note\">");
    index.add_escaped(entry.file_name);
    index.add(" \u00B7 ");
    index.add_escaped(entry.kind);
    index.add(" \u00B7 ");
    index.add(size);
    index.add(" bytes</figcaption></figure>\n");
  } else {
    index.add("<p><a href=\"");
    add_link();
    index.add("\">");
    index.add_escaped(entry.file_name);
    index.add("</a> <span class=\"note\">(");
    index.add_escaped(entry.kind);
    index.add(", ");
    index.add(size);
    index.add(" bytes)</span></p>\n");
  }
}

// A page whose file went to a numbered alternative; the others have the names they asked for.
struct RenamedPage {
  // This is an index into report.pages. index_file walks the list with a single cursor, so
  // positions must rise, and write_full's loop adds them in that order.
  std::size_t position;
  std::string written_name;
};

std::string index_file(const RecoveryReport& report, const HtmlExportResult& result,
                       std::span<const RenamedPage> renamed) {
  return compose_sized([&](auto& index) {
    index.add(kDoctype);
    index.add(kIndexHead);
    index.add("<p class=\"note\">");
    index.add(std::to_string(report.page_count));
    index.add(" pages \u00B7 ");
    index.add(std::to_string(report.objects_seen));
    index.add(" objects \u00B7 ");
    index.add(std::to_string(report.recovered_char_count));
    index.add(" characters recovered. Read locally, nothing uploaded.</p>\n");
    if (report.has_password_protected_content) index.add(kPasswordNote);
    index.add("<ul>\n");
    auto next_renamed = renamed.begin();
    for (std::size_t i = 0; i < report.pages.size(); ++i) {
      const Page& page = report.pages[i];
      index.add("<li><a href=\"");
      // The cursor moves only on a match, which works because renamed is ascending.
      if (next_renamed != renamed.end() && next_renamed->position == i) {
        index.add_escaped((next_renamed++)->written_name);
      } else {
        // Recomputing the name gives the one write_full asked for, and this page kept it.
        index.add_escaped(page_file_name(page));
      }
      index.add("\">");
      index.add_escaped(page.title);
      index.add("</a></li>\n");
    }
    index.add("</ul>\n");
    if (!report.attachments.empty()) index.add(kAttachmentsHeading);
    for (std::size_t i = 0; i < report.attachments.size(); ++i) {
      const AttachmentEntry& entry = report.attachments[i];
      // Entries without a written record, as when report.attachments outnumbers the recovered
      // files, link their report name instead.
      add_attachment_line(index, entry, i < result.written.size() ? result.written[i].written_name : entry.file_name);
    }
    if (!report.catalogued_objects.empty()) {
      index.add("<p class=\"note\">");
      index.add(std::to_string(report.catalogued_objects.size()));
      index.add(
          " further embedded object(s) were located but not a recognised file type \u2014 they are listed in the "
          "JSON report as present-but-not-extracted, never guessed.</p>\n");
    }
    index.add(kLimitationsHeading);
    for (const std::string& sentence : report.limitations) {
      index.add("<li>");
      index.add_escaped(sentence);
      index.add("</li>\n");
    }
    index.add("</ul>\n");
  });
}

std::expected<fs::path, OsError> write_text(const fs::path& path, std::string_view text) {
  return write_beside_never_over(path, as_bytes(text), true);
}

std::expected<HtmlExportResult, OsError> write_full(const RecoveryReport& report,
                                                    std::span<const RecoveredAttachment> attachments,
                                                    const fs::path& export_dir, const fs::path& attachments_dir) {
  HtmlExportResult result;
  // Pairing is by position, so report entries without bytes get no file here.
  const std::size_t paired = std::min(report.attachments.size(), attachments.size());
  for (std::size_t i = 0; i < paired; ++i) {
    const auto& bytes = attachments[i].bytes;
    auto written = write_beside_never_over(attachments_dir / report.attachments[i].file_name, bytes, true);
    // The first failed write ends the whole export. Files already written are not removed here.
    if (!written) return std::unexpected(written.error());
    result.written.push_back(
        {report.attachments[i].file_name, written->filename().string(), bytes.size(), WrittenAs::Original});
    ++result.files_written;
  }

  // One page file in memory at a time; the index is composed after the last of them.
  std::vector<RenamedPage> renamed;
  for (std::size_t i = 0; i < report.pages.size(); ++i) {
    const std::string wanted = page_file_name(report.pages[i]);
    auto written = write_text(export_dir / wanted, page_file(report.pages[i]));
    if (!written) return std::unexpected(written.error());
    // Only pages that landed under another name are recorded, in rising position.
    if (written->filename() != wanted) renamed.push_back({i, written->filename().string()});
  }

  // The index is composed only now, because it needs every page's and attachment's final name.
  auto written = write_text(export_dir / "index.html", index_file(report, result, renamed));
  if (!written) return std::unexpected(written.error());
  result.index = *written;
  if (written->filename() != "index.html") {
    // This goes straight to std::cerr, not to the run's out stream.
    std::cerr << "note: an index.html was already in that folder, so yours is untouched and the recovered one was "
                 "written as "
              << console_safe(written->string()) << '\n';
  }
  return result;
}

}  // namespace

std::size_t html_escaped_size(std::string_view text) noexcept {
  std::size_t size = text.size();
  for (const char c : text) {
    switch (c) {
      // Each entity adds its length minus the one character already counted: &amp; adds 4, &lt;
      // and &gt; add 3, &quot; adds 5, and &#39; adds 4. "a<b" gives 3+3=6, the length of
      // "a&lt;b".
      case '&': size += 4; break;
      case '<':
      case '>': size += 3; break;
      case '"': size += 5; break;
      case '\'': size += 4; break;
      default: break;
    }
  }
  return size;
}

void append_html_escaped(std::string& out, std::string_view text) {
  // Runs of plain characters go in whole.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    // The plain run before the special character goes in first. The next run then starts just
    // after it.
    out.append(text.substr(plain, i - plain));
    out.append(entity);
    plain = i + 1;
  }
  // The final plain run goes in, or the whole text when nothing needed escaping.
  out.append(text.substr(plain));
}

std::string html_escape(std::string_view text) {
  std::string out;
  // The reserve is exact, so the string is filled without regrowing.
  out.reserve(html_escaped_size(text));
  append_html_escaped(out, text);
  return out;
}

std::string page_slug(std::string_view title) {
  std::string slug;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const char32_t c = next_scalar(title, pos);
    // Each decoded scalar maps to one character. ASCII capitals are lowered, lowercase letters and
    // digits are kept, and everything else, including every non-ASCII scalar, becomes '_'.
    char mapped = '_';
    if (c >= 'A' && c <= 'Z')
      mapped = static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      mapped = static_cast<char>(c);
    // Runs of underscores collapse to one as they are built.
    if (mapped == '_' && !slug.empty() && slug.back() == '_') continue;
    slug += mapped;
  }
  // Leading and trailing underscores are trimmed. An empty title, or one with no ASCII letter or
  // digit, becomes "untitled". For example, "  Été 42!" builds "_t_42_", which becomes "t_42".
  const auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) return "untitled";
  const auto last = slug.find_last_not_of('_');
  return slug.substr(first, last - first + 1);
}

std::expected<HtmlExportResult, OsError> export_html(const RecoveryReport& report,
                                                     std::span<const RecoveredAttachment> attachments,
                                                     const fs::path& export_dir, bool full) {
  std::error_code ec;
  // The export folder is made even for a preview run. attachments/ is made only when there are
  // recovered files.
  fs::create_directories(export_dir, ec);
  if (ec) return std::unexpected(OsError::from_code(ec));
  const fs::path attachments_dir = export_dir / "attachments";
  if (!attachments.empty()) {
    fs::create_directories(attachments_dir, ec);
    if (ec) return std::unexpected(OsError::from_code(ec));
  }
  // A preview run writes no pages and no index, so its result has no index path.
  if (!full) return write_preview_pictures(report, attachments, attachments_dir);
  return write_full(report, attachments, export_dir, attachments_dir);
}

}  // namespace pagefold
