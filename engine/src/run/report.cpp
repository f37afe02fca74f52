/*
 * Builds a RecoveryReport from a parsed section. The pages come from assemble_pages, and each
 * recovered attachment becomes an entry with its file name, size and SHA-256 hex digest. Each
 * catalogued object is listed without its bytes. The limitations are added in a fixed order:
 * extraction, formatting and UWP first, then password, storage order and pages left out where they
 * apply, and the damage sentence last. The two public entry points differ only in whether the
 * pages copy the section's text objects or take them over.
 */
#include "run/report.hpp"

#include <utility>

#include "pagefold/pictures/signatures.hpp"
#include "run/pages.hpp"
#include "run/sha256.hpp"

namespace pagefold {

namespace {

constexpr std::string_view kSectionKind = ".one section file";
constexpr std::string_view kTocKind = ".onetoc2 table of contents";

// Exactly one of these two extraction sentences opens the limitations: the first for
// OneDrive-format (packaging) sections, the second for desktop revision-store files.
constexpr std::string_view kPackagingExtraction =
    "Embedded images and file attachments are extracted when their format is recognised by file signature; "
    "anything unrecognised is listed as present-but-not-extracted (never guessed). Ink (handwriting) strokes "
    "are noted, not converted to text.";
constexpr std::string_view kStoreExtraction =
    "Embedded images, file attachments and ink (handwriting) in this desktop revision-store file are not "
    "extracted, and this pass does not detect or list them individually either \u2014 so if any are in there, "
    "nothing above accounts for them. Extraction works for OneDrive-format sections. Saying so plainly is "
    "better than a list you might trust.";
constexpr std::string_view kFormatting =
    "Rich formatting (bold/colour/fonts) and exact page/section hierarchy are simplified to readable plain text.";
constexpr std::string_view kUwp =
    "OneNote-for-Windows-10 (UWP) notebooks live in a local cache, not standalone .one files; this tool targets "
    ".one section files (OneNote 2016 / desktop and OneDrive-downloaded copies).";
constexpr std::string_view kPassword =
    "This section contains password-protected content, which is reported but NEVER decrypted or cracked.";
constexpr std::string_view kStorageOrder =
    "OneDrive-format sections: page order follows the file's internal storage order, and password-protection "
    "markers are not yet detected in this container (nothing is ever decrypted either way).";

// Nothing tells what lay past the cut, so the sentence speaks of notes only where the
// file showed it holds some.
std::string cut_short_sentence(const PastEnd& cut, bool has_pages) {
  // For example, a size of 4096 and a needed of 8192, on a file with pages, reads "holds 4096
  // bytes but needs at least 8192, so notes stored past its end ... could not be read."
  return "This file is cut short: it holds " + std::to_string(cut.size) + " bytes but needs at least " +
         std::to_string(cut.needed) + ", so " + (has_pages ? "notes" : "anything") +
         " stored past its end, or reached only through the part past its end, could not be read.";
}

// The file is whole: only what the bad reference leads to is missing.
std::string bad_reference_sentence(const PastEnd& bad, bool has_pages) {
  return "This file is damaged: it is whole at " + std::to_string(bad.size) +
         " bytes, but a reference points past the end of the file, to byte " + std::to_string(bad.needed) + ", so " +
         (has_pages ? "notes" : "anything") + " reached only through that reference could not be read.";
}

std::string pages_left_out_sentence(std::uint64_t left_out) {
  return "This section has more pages than the " + std::to_string(kMaxPages) +
         " I recover from one file, so I kept the first " + std::to_string(kMaxPages) + " and left out the other " +
         std::to_string(left_out) + ".";
}

bool has_toc_extension(std::string_view file_path) {
  // Only '/' separates folders here. The extension is whatever follows the last dot of the last
  // name, compared letter by letter with ASCII capitals folded to lower case, so
  // "notes/Work.ONETOC2" gives true.
  const std::size_t slash = file_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name with no dot, or whose only dot is its first character such as ".onetoc2", has no
  // extension and gives false.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  constexpr std::string_view kToc = "onetoc2";
  if (ext.size() != kToc.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kToc[i]) return false;
  }
  return true;
}

std::string attachment_file_name(std::uint64_t index, std::string_view ext) {
  std::string digits = std::to_string(index);
  // Indexes are zero-padded to at least three digits and never cut: index 7 with "png" gives
  // "attachment-007.png", and index 1234 gives "attachment-1234.png".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string name = "attachment-";
  name += digits;
  name += '.';
  name += ext;
  return name;
}

}  // namespace

std::string_view written_as_text(WrittenAs w) noexcept {
  // NotWritten breaks out of the switch rather than returning, so it and any value outside the
  // three enumerators both reach the "not-written" return below.
  switch (w) {
    case WrittenAs::PreviewThumbnail: return "preview-thumbnail";
    case WrittenAs::Original: return "original";
    case WrittenAs::NotWritten: break;
  }
  return "not-written";
}

namespace {

RecoveryReport assemble(const ParsedSection& section, AssembledPages assembled, std::string_view file_path) {
  RecoveryReport report;
  // Either test alone is enough: the readers' flag, or a path ending in .onetoc2.
  report.file_kind = section.is_toc || has_toc_extension(file_path) ? kTocKind : kSectionKind;

  report.pages = std::move(assembled.pages);
  report.page_count = report.pages.size();
  report.recovered_char_count = assembled.recovered_char_count;
  // The assembler counts the pages it dropped past kMaxPages, the readers report their own, and
  // the report carries the sum.
  report.pages_left_out = assembled.pages_left_out + section.pages_left_out;

  // The spans view each attachment's bytes where they lie, so all digests come from one
  // hex_digests call with no copy. digests[i] belongs to section.attachments[i] because both keep
  // the same order.
  std::vector<std::span<const std::byte>> contents;
  contents.reserve(section.attachments.size());
  for (const RecoveredAttachment& a : section.attachments) contents.emplace_back(a.bytes);
  std::vector<std::string> digests = hex_digests(contents);
  report.attachments.reserve(section.attachments.size());
  for (std::size_t i = 0; i < section.attachments.size(); ++i) {
    const RecoveredAttachment& a = section.attachments[i];
    AttachmentEntry entry;
    entry.file_name = attachment_file_name(a.index, a.ext);
    entry.kind = a.kind;
    entry.size = a.bytes.size();
    entry.sha256 = std::move(digests[i]);
    entry.inline_image = is_picture_kind(a.kind);
    report.attachments.push_back(std::move(entry));
  }

  report.catalogued_objects.reserve(section.catalogue.size());
  for (const AttachmentCatalogue& c : section.catalogue) {
    CataloguedBlobEntry entry;
    entry.index = c.index;
    entry.size = c.size;
    entry.reason = c.reason;
    report.catalogued_objects.push_back(entry);
  }

  report.has_password_protected_content = section.password_protected;
  report.limitations.emplace_back(section.is_packaging ? kPackagingExtraction : kStoreExtraction);
  report.limitations.emplace_back(kFormatting);
  report.limitations.emplace_back(kUwp);
  if (report.has_password_protected_content) report.limitations.emplace_back(kPassword);
  if (section.is_packaging) report.limitations.emplace_back(kStorageOrder);
  if (report.pages_left_out > 0) report.limitations.push_back(pages_left_out_sentence(report.pages_left_out));
  // whole tells which kind of reaching past the end this is: false means the file itself is cut
  // short, true means it is whole but a reference points beyond it.
  if (section.past_end) {
    const bool has_pages = !report.pages.empty();
    report.cut_short = !section.past_end->whole;
    report.damage = report.cut_short ? cut_short_sentence(*section.past_end, has_pages)
                                     : bad_reference_sentence(*section.past_end, has_pages);
    // Pushed after every other limitation, so the damage sentence is the last one, while
    // report.damage keeps its own copy for the console.
    report.limitations.push_back(report.damage);
  }

  if (section.is_packaging) {
    report.parser_status =
        "Parsed a OneDrive-format OneNote package (" + report.file_kind +
        ") read-only from the [MS-ONESTORE]/[MS-FSSHTTPB]/[MS-ONE] open specs; local-only, no upload.";
  } else {
    report.parser_status = "Parsed a Microsoft ONESTORE revision store (" + report.file_kind +
                           ") read-only from the [MS-ONESTORE]/[MS-ONE] open specs; local-only, no upload.";
  }
  report.source_path = file_path;
  report.objects_seen = section.objects_seen;
  return report;
}

}  // namespace

RecoveryReport assemble_report(const ParsedSection& section, std::string_view file_path) {
  return assemble(section, assemble_pages(section.text_objects), file_path);
}

RecoveryReport assemble_report_taking_text(ParsedSection& section, std::string_view file_path) {
  // std::exchange hands the whole list over and leaves section.text_objects empty, so the pages
  // take the objects' strings instead of copying them.
  return assemble(section, assemble_pages(std::exchange(section.text_objects, {})), file_path);
}

}  // namespace pagefold
