/*
 * Serialises a RecoveryReport as JSON through JsonWriter. write_report emits the members in a
 * fixed order, and the nested arrays go through write_array with one lambda per element. to_json
 * runs write_report twice over the same report: first into a writer built without a string, used
 * only for its size(), then into a string reserved to that size.
 */
#include "outputs/report_json.hpp"

#include "outputs/json_writer.hpp"

namespace pagefold {

namespace {

void write_report(JsonWriter& w, const RecoveryReport& report) {
  w.open('{');
  w.member("source_path");
  w.string(report.source_path);
  w.member("parser_status");
  w.string(report.parser_status);
  w.member("file_kind");
  w.string(report.file_kind);
  w.member("page_count");
  w.number(report.page_count);
  w.member("objects_seen");
  w.number(report.objects_seen);
  w.member("has_password_protected_content");
  w.boolean(report.has_password_protected_content);
  w.member("recovered_char_count");
  w.number(report.recovered_char_count);
  // Each page becomes an object whose keys come out in the order they are called here, and so do
  // those of the attachment and catalogue objects below.
  write_array(w, "pages", report.pages, [&](const Page& p) {
    w.open('{');
    w.member("index");
    w.number(p.index);
    w.member("title");
    w.string(p.title);
    w.member("text");
    w.string(p.text);
    w.member("read_only");
    w.boolean(p.read_only);
    w.close('}');
  });
  write_array(w, "attachments", report.attachments, [&](const AttachmentEntry& a) {
    w.open('{');
    w.member("file_name");
    w.string(a.file_name);
    w.member("kind");
    w.string(a.kind);
    w.member("size");
    w.number(a.size);
    w.member("sha256");
    w.string(a.sha256);
    w.member("inline_image");
    w.boolean(a.inline_image);
    w.member("written_as");
    // The WrittenAs value is turned to text by written_as_text.
    w.string(written_as_text(a.written_as));
    w.member("written_bytes");
    w.number(a.written_bytes);
    w.close('}');
  });
  write_array(w, "catalogued_objects", report.catalogued_objects, [&](const CataloguedBlobEntry& c) {
    w.open('{');
    w.member("index");
    w.number(c.index);
    w.member("size");
    w.number(c.size);
    w.member("status");
    w.string(c.status);
    w.member("reason");
    w.string(c.reason);
    w.close('}');
  });
  // Limitations are bare strings, so the array holds no objects.
  write_array(w, "limitations", report.limitations, [&](const std::string& s) { w.string(s); });
  w.close('}');
}

}  // namespace

// Measured first, so that the document is held once, in a string of exactly its size.
std::string to_json(const RecoveryReport& report) {
  JsonWriter measure;
  write_report(measure, report);
  std::string out;
  // The extra byte is for the line feed pushed after the second pass.
  out.reserve(measure.size() + 1);
  JsonWriter w(out);
  // Same report, same writer calls, so this pass produces exactly the bytes measured above.
  write_report(w, report);
  out.push_back('\n');
  return out;
}

}  // namespace pagefold
