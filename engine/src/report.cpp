/*
 * Turns a ParsedSection into a RecoveryReport and writes that report as indented JSON. assemble
 * builds the pages from the text objects, hashes every attachment, copies the catalogue entries
 * and picks the limitation sentences from the section's flags. assemble_report copies the text
 * objects in, while assemble_report_taking_text moves them out and leaves the section's list
 * empty. to_json emits the fields in a fixed order through JsonWriter, with write_array covering
 * the four arrays.
 */
#include "report.hpp"

#include <charconv>
#include <utility>

#include "pages.hpp"
#include "pagefold/pictures/signatures.hpp"
#include "sha256.hpp"
#include "pagefold/text/unicode.hpp"

namespace pagefold {

namespace {

constexpr std::string_view kSectionKind = ".one section file";
constexpr std::string_view kTocKind = ".onetoc2 table of contents";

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

// Size 1000 and needed 4096 give "This file is cut short: it holds 1000 bytes but needs at least
// 4096, ...".
std::string cut_short_sentence(const CutShort& cut) {
  return "This file is cut short: it holds " + std::to_string(cut.size) + " bytes but needs at least " +
         std::to_string(cut.needed) + ", so notes stored past its end could not be read.";
}

// Only the part after the last '/' and its last dot count, compared case-insensitively in ASCII:
// "a/Notes.OneToc2" matches, while a bare ".onetoc2" does not, since a dot at the start gives no
// extension.
bool has_toc_extension(std::string_view file_path) {
  const std::size_t slash = file_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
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
  // Pads to at least three digits: 7 and "png" give attachment-007.png, while 1234 stays
  // attachment-1234.png.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  std::string name = "attachment-";
  name += digits;
  name += '.';
  name += ext;
  return name;
}

// Pretty JSON in exactly the report's form: members on their own lines, two spaces per
// level, "[]" for an empty array, and only the escapes RFC 8259 requires.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  // The bracket stays on the current line; the first member then goes on a new line one level
  // deeper.
  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  // Setting first_ afterwards gives the parent's next member its comma.
  void close(char bracket) {
    --depth_;
    // A container closed with no members stays on one line, as {}.
    if (!first_) {
      out_.push_back('\n');
      indent();
    }
    out_.push_back(bracket);
    first_ = false;
  }
  // Starts an object member or an array element.
  void member(std::string_view key) {
    next();
    string(key);
    out_ += ": ";
  }
  void element() { next(); }

  // A JSON text is UTF-8, so ill-formed bytes (say, in a path) are written as U+FFFD.
  void string(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string repaired;
    std::string_view s = raw;
    // Only ill-formed input is copied into `repaired`; valid text is escaped straight from `raw`.
    if (!is_valid_utf8(raw)) s = repaired = to_valid_utf8(raw);
    out_.push_back('"');
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_.push_back(kHex[c >> 4]);
            out_.push_back(kHex[c & 0x0F]);
          } else {
            out_.push_back(ch);
          }
      }
    }
    out_.push_back('"');
  }
  void number(std::uint64_t n) {
    // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars always has room.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, res.ptr);
  }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void empty_array() { out_ += "[]"; }

 private:
  void next() {
    if (!first_) out_.push_back(',');
    out_.push_back('\n');
    indent();
    first_ = false;
  }
  void indent() { out_.append(2 * depth_, ' '); }

  std::string& out_;
  std::size_t depth_ = 0;
  // True until the open container has a member; next() puts a comma before every member but the
  // first.
  bool first_ = true;
};

template <class T, class Fn>
void write_array(JsonWriter& w, std::string_view key, const std::vector<T>& items, Fn write_item) {
  w.member(key);
  if (items.empty()) {
    w.empty_array();
    return;
  }
  w.open('[');
  for (const T& item : items) {
    w.element();
    write_item(item);
  }
  w.close(']');
}

}  // namespace

std::string_view written_as_text(WrittenAs w) noexcept {
  switch (w) {
    case WrittenAs::PreviewThumbnail: return "preview-thumbnail";
    case WrittenAs::Original: return "original";
    case WrittenAs::NotWritten: break;
  }
  // NotWritten, and any value outside the listed ones, yield "not-written".
  return "not-written";
}

namespace {

RecoveryReport assemble(const ParsedSection& section, std::vector<TextObject> text_objects,
                        std::string_view file_path) {
  RecoveryReport report;
  // The table-of-contents kind wins when either the parser flagged it or the path ends in
  // .onetoc2.
  report.file_kind = section.is_toc || has_toc_extension(file_path) ? kTocKind : kSectionKind;

  AssembledPages assembled = assemble_pages(std::move(text_objects));
  report.pages = std::move(assembled.pages);
  report.page_count = report.pages.size();
  report.recovered_char_count = assembled.recovered_char_count;

  std::vector<std::span<const std::byte>> contents;
  contents.reserve(section.attachments.size());
  for (const RecoveredAttachment& a : section.attachments) contents.emplace_back(a.bytes);
  // All attachment bytes are hashed in one call; digest i belongs to attachment i, which the loop
  // below relies on when it moves each digest out.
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
    report.catalogued_objects.push_back(std::move(entry));
  }

  report.has_password_protected_content = section.password_protected;
  // Limitations come in a fixed order: the extraction note for the container type, formatting,
  // UWP, then the password note, the storage-order note and the damage sentence, each only when
  // its flag is set.
  report.limitations.emplace_back(section.is_packaging ? kPackagingExtraction : kStoreExtraction);
  report.limitations.emplace_back(kFormatting);
  report.limitations.emplace_back(kUwp);
  if (report.has_password_protected_content) report.limitations.emplace_back(kPassword);
  if (section.is_packaging) report.limitations.emplace_back(kStorageOrder);
  if (section.cut_short) {
    // The damage sentence is kept both as its own field and as the last limitation.
    report.damage = cut_short_sentence(*section.cut_short);
    report.limitations.push_back(report.damage);
  }

  // parser_status embeds file_kind, so it has to be built after file_kind is set.
  if (section.is_packaging) {
    report.parser_status = "Parsed a OneDrive-format OneNote package (" + report.file_kind +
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
  return assemble(section, section.text_objects, file_path);
}

RecoveryReport assemble_report_taking_text(ParsedSection& section, std::string_view file_path) {
  // std::exchange hands the old text objects over without copying and leaves the section with an
  // empty list.
  return assemble(section, std::exchange(section.text_objects, {}), file_path);
}

std::string to_json(const RecoveryReport& report) {
  std::string out;
  JsonWriter w(out);
  // Members come out in this order, each on its own line under the opening brace.
  w.open('{');
  w.member("source_path"); w.string(report.source_path);
  w.member("parser_status"); w.string(report.parser_status);
  w.member("file_kind"); w.string(report.file_kind);
  w.member("page_count"); w.number(report.page_count);
  w.member("objects_seen"); w.number(report.objects_seen);
  w.member("has_password_protected_content"); w.boolean(report.has_password_protected_content);
  w.member("recovered_char_count"); w.number(report.recovered_char_count);
  write_array(w, "pages", report.pages, [&](const Page& p) {
    w.open('{');
    w.member("index"); w.number(p.index);
    w.member("title"); w.string(p.title);
    w.member("text"); w.string(p.text);
    w.member("read_only"); w.boolean(p.read_only);
    w.close('}');
  });
  write_array(w, "attachments", report.attachments, [&](const AttachmentEntry& a) {
    w.open('{');
    w.member("file_name"); w.string(a.file_name);
    w.member("kind"); w.string(a.kind);
    w.member("size"); w.number(a.size);
    w.member("sha256"); w.string(a.sha256);
    w.member("inline_image"); w.boolean(a.inline_image);
    w.member("written_as"); w.string(written_as_text(a.written_as));
    w.member("written_bytes"); w.number(a.written_bytes);
    w.close('}');
  });
  write_array(w, "catalogued_objects", report.catalogued_objects, [&](const CataloguedBlobEntry& c) {
    w.open('{');
    w.member("index"); w.number(c.index);
    w.member("size"); w.number(c.size);
    w.member("status"); w.string(c.status);
    w.member("reason"); w.string(c.reason);
    w.close('}');
  });
  // Limitations are bare strings, one per line.
  write_array(w, "limitations", report.limitations, [&](const std::string& s) { w.string(s); });
  w.close('}');
  // The document ends with a single newline after the closing brace.
  out.push_back('\n');
  return out;
}

}  // namespace pagefold
