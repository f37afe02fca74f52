// The recovery report: its content and its assembly from a parsed section.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readers/sections.hpp"
#include "run/pages.hpp"

namespace pagefold {

enum class WrittenAs { NotWritten, PreviewThumbnail, Original };
std::string_view written_as_text(WrittenAs w) noexcept;  // "not-written", ...

struct AttachmentEntry {
  std::string file_name;
  std::string kind;
  std::uint64_t size = 0;
  std::string sha256;
  bool inline_image = false;
  WrittenAs written_as = WrittenAs::NotWritten;
  std::uint64_t written_bytes = 0;
};

// Every entry carries the same two fixed texts, so it points at them instead of copying.
struct CataloguedBlobEntry {
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::string_view status = "present-not-extracted";
  std::string_view reason;
};

struct RecoveryReport {
  std::string source_path;
  std::string parser_status;
  std::string file_kind;
  std::uint64_t page_count = 0;
  std::uint64_t objects_seen = 0;
  bool has_password_protected_content = false;
  std::uint64_t recovered_char_count = 0;
  std::vector<Page> pages;
  std::vector<AttachmentEntry> attachments;
  std::vector<CataloguedBlobEntry> catalogued_objects;
  std::vector<std::string> limitations;
  // Not part of the JSON document, for the console:
  // pages left out past kMaxPages (a limitation says so too);
  std::uint64_t pages_left_out = 0;
  // the sentence on a file that reaches past its end (also the last limitation), empty
  // for a file that does not; and whether that is because the file is cut short, rather
  // than whole with a bad reference.
  std::string damage;
  bool cut_short = false;
};

// Builds the whole report from what the readers found; every attachment entry starts
// "not-written" with 0 bytes written.
RecoveryReport assemble_report(const ParsedSection& section, std::string_view file_path);
// The same, but the pages take over the text objects' strings instead of copying them;
// `section.text_objects` is left empty.
RecoveryReport assemble_report_taking_text(ParsedSection& section, std::string_view file_path);

}  // namespace pagefold
