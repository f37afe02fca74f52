/*
 * Runs one recovery: it checks that the path exists, stages a working copy, parses it, assembles
 * the report, prints a summary and hands over to finish_run for the remaining outputs. Every
 * console stream is wrapped in a ConsoleLineFilter before anything is written. run_capturing sends
 * that same filtered output into strings instead of the real console. Exit code 2 means there was
 * no file at the path, and 3 means the file could not be staged or parsed; otherwise finish_run's
 * code is returned.
 */
#include "pagefold/run.hpp"

#include <sys/stat.h>

#include <iostream>
#include <sstream>
#include <utility>

#include "outputs/console.hpp"
#include "outputs/export_steps.hpp"
#include "pagefold/text/unicode.hpp"
#include "readers/read_section.hpp"
#include "readers/sections.hpp"
#include "run/report.hpp"
#include "run/working_copy.hpp"

namespace pagefold {

namespace {

// At most this many pages are listed on the console, each with a preview of up to kPreviewChars
// characters; the rest are only counted.
constexpr std::size_t kListedPages = 20;
constexpr std::size_t kPreviewChars = 60;

void write_banner(std::ostream& out) {
  out << "OneNote .one Notebook Quarve\n"
         "============================\n"
         "\n";
}

void write_not_found(std::ostream& out, const std::string& file_path) {
  out << "I couldn't find a file at: " << console_safe(file_path) << "\n"
      << "Point me at your OneNote section with --file <path-to-your-.one-file>,\n"
         "and don't worry \u2014 I only ever read it, I never change it.\n";
}

void write_failure_block(std::ostream& out, const std::string& message) {
  out << "Sorry \u2014 I couldn't open this one, and don't worry, I haven't\n"
         "touched your original. Your .one file is exactly as it was.\n"
         "\n"
         "This can happen if the file is only part of a notebook, is from a\n"
         "newer OneNote that stores notes differently, or isn't a OneNote\n"
         "section file at all.\n"
         "\n"
      << "(Technical detail: " << console_safe(message) << ")\n";
}

// Metadata with links followed; a path that cannot name a file (an embedded NUL would
// silently cut it short) has none.
bool has_metadata(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  // Any existing entry passes, a directory included; only a failing stat, such as for a missing
  // file or a dangling link, gives false.
  return ::stat(path.c_str(), &st) == 0;
}

std::string right_aligned(std::uint64_t n, std::size_t width) {
  std::string s = std::to_string(n);
  // Numbers are padded on the left but never cut: 7 at width 3 gives "  7", and 1234 gives "1234".
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

void write_page_lines(std::ostream& out, const RecoveryReport& report) {
  const std::size_t listed = std::min(report.pages.size(), kListedPages);
  for (std::size_t i = 0; i < listed; ++i) {
    const Page& page = report.pages[i];
    out << "  " << right_aligned(page.index, 3) << ". " << console_safe(page.title) << "\n";
    // The preview is cut by Unicode scalars rather than bytes, so a multi-byte character is never
    // split. Line feeds then become spaces to keep the preview on one console line.
    std::string preview(take_scalars(page.text, kPreviewChars));
    for (char& c : preview) {
      if (c == '\n') c = ' ';
    }
    const std::string_view trimmed = trim_white(preview);
    // A preview is shown only when it has content and differs from the title, which skips pages
    // whose text is just their title repeated.
    if (!trimmed.empty() && trimmed != trim_white(page.title)) out << "       " << console_safe(preview) << "\u2026\n";
  }
  if (report.pages.size() > kListedPages) {
    // page_count equals pages.size() as the report sets it, so 25 pages print "… and 5 more".
    out << "  \u2026 and " << (report.page_count - kListedPages) << " more (see the report/export).\n";
  }
}

void write_no_pages_password_note(std::ostream& out, const RecoveryReport& report) {
  if (!report.has_password_protected_content) return;
  out << "\n"
         "Note: this section has password-protected content, which I report but never\n"
         "decrypt or crack.\n";
}

void write_summary(std::ostream& out, const RecoveryReport& report) {
  out << "Source     : " << console_safe(report.source_path) << "\n"
      << "File kind  : " << report.file_kind << "\n"
      << "Status     : " << report.parser_status << "\n";
  if (!report.damage.empty()) out << "Damage     : " << console_safe(report.damage) << "\n";
  // There are three outcomes. No pages with damage gives the damage paragraph, and no pages
  // without damage gives the read-but-empty note. Otherwise the counts and the page list follow.
  // The password note can appear in each.
  if (report.pages.empty() && !report.damage.empty()) {
    out << damage_without_pages_paragraph(report);
    write_no_pages_password_note(out, report);
    return;
  }
  if (report.pages.empty()) {
    out << "\n"
           "Good news \u2014 I read your section file safely and left it exactly as it was.\n"
           "I could open the OneNote structure but didn't find recoverable page text in\n"
           "this particular file. It may be a table-of-contents file, an images/ink-only\n";
    // objects_seen separates a file where the readers found objects but no page text from one
    // where they found none at all.
    if (report.objects_seen != 0) {
      out << "section, or store its text in a shape this pass doesn't yet read (I did see " << report.objects_seen
          << " object(s)).\n";
    } else {
      out << "section, or a stub. If your notes live in another .one, point me at that one.\n";
    }
    write_no_pages_password_note(out, report);
    return;
  }

  out << "Pages      : " << report.page_count << "\n"
      << pages_left_out_line(report) << "Objects    : " << report.objects_seen << "\n"
      << "Recovered  : " << report.recovered_char_count << " characters of text\n";
  if (!report.attachments.empty()) {
    std::size_t images = 0;
    // Attachments marked inline_image count as images and all others as other, so the two figures
    // add up to n.
    for (const AttachmentEntry& a : report.attachments) images += a.inline_image ? 1 : 0;
    const std::size_t n = report.attachments.size();
    out << "Attachments: " << n << " embedded file(s) recovered (" << images << " image(s), " << (n - images)
        << " other) \u2014 saved with the HTML export\n";
  }
  if (!report.catalogued_objects.empty()) {
    out << "           : " << report.catalogued_objects.size()
        << " embedded object(s) present but not a recognised file type (listed honestly, not extracted)\n";
  }
  if (report.has_password_protected_content) {
    out << "\n"
           "Note: this section has password-protected content. I report it honestly but\n"
           "never decrypt or crack it \u2014 its readable pages are still recovered above.\n";
  }
  out << "\n"
         "Recovered pages:\n";
  write_page_lines(out, report);
}

int run_steps(Config config, std::ostream& out, std::ostream& err, RunOutputs& outputs) {
  write_banner(out);

  if (!has_metadata(config.file_path)) {
    write_not_found(out, config.file_path);
    return 2;
  }

  RecoveryReport report;
  std::vector<RecoveredAttachment> attachments;
  {
    // The working copy, its bytes and the parse result live only inside this block. Leaving the
    // block frees whatever is not moved out, before the summary is printed.
    auto staged = WorkingCopy::stage(config.file_path);
    if (!staged) {
      write_failure_block(out, staged.error());
      return 3;
    }
    WorkingCopy working = std::move(staged->copy);
    WorkingCopyBytes bytes = std::move(staged->bytes);

    // Parsing reads the staged copy's bytes, not the file at config.file_path.
    ParseResult parsed = parse_auto(bytes.view());
    // What the readers return holds copies of all it keeps: the copy and its folder can go
    // before the pages are assembled, which may take as much memory again.
    bytes.release();
    working.release();
    if (!parsed) {
      write_failure_block(out, parsed.error());
      return 3;
    }
    report = assemble_report_taking_text(*parsed, config.file_path);
    // Only the HTML step reads the recovered files again.
    if (config.export_dir) attachments = std::move(parsed->attachments);
    // Text objects and catalogue go here, before anything more is printed; only the report
    // and the attachments live on.
  }

  write_summary(out, report);
  // attachments stays empty unless an export folder was asked for.
  return finish_run(config, report, attachments, out, err, outputs);
}

// Every console line passes the filter, whatever it shows: titles, previews, paths.
int run_writing(Config config, std::ostream& out, std::ostream& err, RunOutputs& outputs) {
  ConsoleLineFilter out_lines(out), err_lines(err);
  // The raw streams are reached only through these filters, and both are flushed before returning
  // so that nothing still held in a filter is lost.
  std::ostream safe_out(&out_lines), safe_err(&err_lines);
  const int code = run_steps(std::move(config), safe_out, safe_err, outputs);
  safe_out.flush();
  safe_err.flush();
  return code;
}

}  // namespace

int run_with_config_writing(Config config, std::ostream& out, std::ostream& err) {
  RunOutputs outputs;
  return run_writing(std::move(config), out, err, outputs);
}

int run_with_config(Config config) {
  // Flushing std::cout makes sure all console output has gone out before the exit code is handed
  // back.
  const int code = run_with_config_writing(std::move(config), std::cout, std::cerr);
  std::cout.flush();
  return code;
}

CapturedRun run_capturing(Config config) {
  std::ostringstream out, err;
  CapturedRun result;
  result.exit_code = run_writing(std::move(config), out, err, result.outputs);
  // Every line passed the console filter, so the texts are valid UTF-8 already.
  result.out = std::move(out).str();
  result.err = std::move(err).str();
  return result;
}

}  // namespace pagefold
