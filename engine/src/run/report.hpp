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

struct CataloguedBlobEntry {
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::string status = "present-not-extracted";
  std::string reason;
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
  // The cut-short sentence (also the last limitation) for the console; empty for a whole
  // file. Not part of the JSON document.
  std::string damage;
};

// Builds the whole report from what the readers found; every attachment entry starts
// "not-written" with 0 bytes written.
RecoveryReport assemble_report(const ParsedSection& section, std::string_view file_path);
// The same, but the pages take over the text objects' strings instead of copying them;
// `section.text_objects` is left empty.
RecoveryReport assemble_report_taking_text(ParsedSection& section, std::string_view file_path);

}  // namespace pagefold
