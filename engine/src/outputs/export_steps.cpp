/*
 * Writes what a finished run asked for and chooses its exit code. finish_run runs the steps in a
 * fixed order: the HTML export (full notebook or preview pictures), then the JSON report, then the
 * plain-text notes, each only when the config names a place for it. The HTML step must come first
 * because it rewrites the report's attachment entries (outcome, byte count, name on disk), and the
 * report step then serialises them. clear_emitted_outputs is called before any step and
 * snapshot_emitted_outputs after the last. That snapshot is counted for the files still in place
 * and, when the HTML step fails, is used to say where the stopped export left its files.
 */
#include "outputs/export_steps.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "outputs/console.hpp"
#include "outputs/html_export.hpp"
#include "outputs/report_json.hpp"
#include "outputs/text_export.hpp"
#include "outputs/writer.hpp"
#include "pagefold/bytes.hpp"

namespace pagefold {

namespace {

namespace fs = std::filesystem;

// Printed only on the path that returns 0, after a blank line.
constexpr std::string_view kDone = "Your notes were read locally and never left this machine. Done.\n";

// A bare file name has an empty parent, so no folder is needed. The error_code overload turns a
// filesystem failure into an OsError instead of throwing.
std::expected<void, OsError> create_parent(const fs::path& file) {
  const fs::path parent = file.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(OsError::from_code(ec));
  return {};
}

// The path returned by write_beside_never_over is where the bytes actually landed, and it can
// differ from `path`. The flag passes through as given: false for the report, true for the text
// notes.
std::expected<fs::path, OsError> write_with_parent(const fs::path& path, std::string_view bytes, bool is_export) {
  if (auto made = create_parent(path); !made) return std::unexpected(made.error());
  return write_beside_never_over(path, as_bytes(bytes), is_export);
}

// Step 9: returns the error description when the HTML step failed.
std::optional<std::string> html_step(const Config& config, RecoveryReport& report,
                                     std::span<const RecoveredAttachment> attachments, std::ostream& out,
                                     RunOutputs& outputs) {
  // html_step is only called when export_dir is set, so this dereference holds.
  const fs::path export_dir = *config.export_dir;
  // Preview-only runs still come here. export_html then writes just reduced pictures, and the
  // notebook message below is not printed.
  const bool full = !config.preview_only;
  auto result = export_html(report, attachments, export_dir, full);
  if (!result) {
    out << "Could not write HTML export: " << console_safe(result.error().message) << '\n';
    return result.error().message;
  }
  // Only write_full sets index, so a preview run leaves outputs.notebook unset.
  if (result->index) outputs.notebook = result->index->native();
  if (full) out << "Wrote HTML notebook to: " << console_safe(*config.export_dir) << '\n';

  std::vector<std::pair<std::string, std::string>> alternatives;
  // Report entries and written records are matched by position. Entries past the shorter of the
  // two are left as they were.
  const std::size_t paired = std::min(report.attachments.size(), result->written.size());
  for (std::size_t i = 0; i < paired; ++i) {
    AttachmentEntry& entry = report.attachments[i];
    const WrittenAttachment& written = result->written[i];
    entry.written_as = written.outcome;
    entry.written_bytes = written.written_len;
    // A numbered alternative, not the planned rename of a picture to its preview name.
    if (written.outcome != WrittenAs::NotWritten && written.asked_name != written.written_name) {
      alternatives.emplace_back(written.asked_name, written.written_name);
    }
    // Keeps the report pointing at the real file on disk. NotWritten records carry the entry's own
    // name, so they change nothing here.
    if (written.written_name != entry.file_name) entry.file_name = written.written_name;
  }
  for (const auto& [asked, written] : alternatives) {
    out << "  note: '" << console_safe(asked)
        << "' was already in that folder, so yours is untouched and the recovered file was "
        << "written as '" << console_safe(written) << "'\n";
  }
  // This is zero, for example, in a preview run where no picture got a smaller copy.
  if (result->files_written != 0) {
    out << "Extracted " << result->files_written
        << " embedded file(s) to: " << console_safe((export_dir / "attachments").string()) << '\n';
  }
  // finish_run reads nullopt as a successful HTML step.
  return std::nullopt;
}

void report_step(const std::string& report_path, const RecoveryReport& report, std::ostream& out, RunOutputs& outputs) {
  // to_json already ends the document with its one line feed.
  auto written = write_with_parent(report_path, to_json(report), false);
  // The blank line is printed whether or not the write succeeds.
  out << '\n';
  // Only a path that was really written is recorded, and it may be a numbered alternative rather
  // than report_path.
  if (written) outputs.report = written->native();
  if (written)
    out << "Wrote recovery report: " << console_safe(written->string()) << '\n';
  else
    out << "Could not write report: " << console_safe(written.error().message) << '\n';
}

void text_step(const std::string& text_path, const RecoveryReport& report, std::ostream& out, RunOutputs& outputs) {
  // Unlike the report, the notes are written with the export flag set.
  auto written = write_with_parent(text_path, plain_text_notes(report.pages), true);
  if (written) outputs.text = written->native();
  if (written)
    out << "Wrote plain-text notes to: " << console_safe(written->string()) << '\n';
  else
    out << "Could not write text: " << console_safe(written.error().message) << '\n';
}

// Without the current folder (say, it was removed) the paths are compared as they stand.
fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(p, ec);
  // lexically_normal works on the text alone and touches no disk. For example, out/./a/../b
  // becomes out/b.
  return (ec ? p : absolute).lexically_normal();
}

bool still_in_place(const std::string& file) {
  struct stat st {};
  // lstat does not follow a symbolic link, so only a regular file standing at that path counts.
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the files of a stopped export are, as "N file(s) of it are in F": the export folder
// (with everything below it) first, then each other folder in the order of its first file.
// Only files still there are counted, so the sentence holds when it is read. Empty when
// none is there.
std::string where_the_files_are(const fs::path& export_dir, std::span<const std::string> files) {
  const fs::path home = absolute_normal(export_dir);
  // The export folder is seeded first under its name as given, so it always leads the sentence. It
  // is dropped below if none of its files remain.
  std::vector<std::pair<std::string, std::size_t>> folders{{export_dir.string(), 0}};
  for (const std::string& file : files) {
    if (!still_in_place(file)) continue;
    // The file is inside when the relative path neither is empty nor starts with "..". With export
    // folder /x/out, /x/out/attachments/a.png gives attachments/a.png (inside), while /x/notes.txt
    // gives ../notes.txt (outside).
    const fs::path inside = absolute_normal(file).lexically_relative(home);
    if (!inside.empty() && *inside.begin() != "..") {
      ++folders.front().second;
      continue;
    }
    // Outside files are grouped by their parent exactly as spelled, not normalised, so two
    // spellings of one folder make two entries.
    const fs::path parent = fs::path(file).parent_path();
    const std::string folder = parent.empty() ? "the current folder" : parent.string();
    auto it = std::ranges::find(folders, folder, &std::pair<std::string, std::size_t>::first);
    // New folders are appended, which keeps the order in which each folder's first file appeared.
    if (it == folders.end()) it = folders.insert(folders.end(), {folder, 0});
    ++it->second;
  }
  std::erase_if(folders, [](const auto& f) { return f.second == 0; });
  std::string where;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Commas separate the entries, with " and " before the last. Counts 3, 1 and 2 for out, a and
    // b give "3 file(s) of it are in out, 1 in a and 2 in b".
    if (i > 0) where += i + 1 == folders.size() ? " and " : ", ";
    where += std::to_string(folders[i].second) + (i == 0 ? " file(s) of it are in " : " in ") + folders[i].first;
  }
  return where;
}

}  // namespace

int finish_run(const Config& config, RecoveryReport& report, std::vector<RecoveredAttachment>& attachments,
               std::ostream& out, std::ostream& err, RunOutputs& outputs) {
  // A preview run, or a run that asks only for the report, is not an export. Such a run cannot end
  // with 1 or 4 below.
  const bool exports_requested = !config.preview_only && (config.export_dir || config.text_path);
  clear_emitted_outputs();

  std::optional<std::string> html_error;
  // html_error stays empty when no export folder was asked for.
  if (config.export_dir) html_error = html_step(config, report, attachments, out, outputs);
  // From here on, the report entries alone describe the attachments.
  attachments = {};  // nothing after the HTML step reads them
  if (config.report_path) report_step(*config.report_path, report, out, outputs);
  if (config.text_path) text_step(*config.text_path, report, out, outputs);
  const std::vector<std::string>& written = snapshot_emitted_outputs();
  // A folder removed or emptied part-way takes its files with it.
  outputs.export_files = static_cast<std::size_t>(std::ranges::count_if(written, still_in_place));

  // Only an HTML failure leads here. A report or text write that fails is printed by its step but
  // leaves the exit code alone.
  if (exports_requested && html_error) {
    err << "The export could not be written (" << console_safe(*html_error) << "), so ";
    // The snapshot is passed whole, and where_the_files_are counts only the files that are still
    // in place.
    const std::string where = config.export_dir ? where_the_files_are(*config.export_dir, written) : "";
    if (where.empty())
      err << "there is nothing in that folder yet";
    else
      err << "it stopped part-way: " << console_safe(where) << ", and the rest were not written";
    err << ". Your original is exactly as it was.\n";
    // Exit code 4 means the export stopped on an error.
    return 4;
  }
  // The test is on the snapshot itself, not on export_files. Files that were written and later
  // removed do not lead here.
  if (exports_requested && written.empty()) {
    err << "The export finished but wrote no files, so there is nothing in that folder yet \u2014 I would rather "
           "tell you that than show you a tick. Your original is exactly as it was. Please send us this file and we "
           "will find out why.\n";
    return 1;
  }
  // Exit code 0 is the only case that prints the closing line.
  out << '\n' << kDone;
  return 0;
}

}  // namespace pagefold
