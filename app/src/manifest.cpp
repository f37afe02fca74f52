/*
 * Reads the argument templates out of manifest JSON and fills in their placeholders. Parsing runs
 * with a DuplicateWatch callback that follows the container nesting. It records a repeated
 * argsTemplates key in the top-level record and a repeated preview or export key in the templates
 * record, because the parsed document keeps only one value per key. read_manifest_args and
 * read_templates consult that record after parsing. Each record is accepted as an object or as an
 * array of its fields, and every failure comes back as a message string.
 */
#include "manifest.hpp"

#include <cstdint>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "json_messages.hpp"

namespace pagefold::app {

namespace {

using Json = nlohmann::ordered_json;

// What a container of the document is read as, so that a repeated key is noticed only
// where the records look for it.
enum class Role { none, manifest_args, args_templates };

// One open container during parsing: whether it is an object, the role its contents are read as,
// how many array elements have started so far, the last key met and all keys met in it.
struct Frame {
  bool object = false;
  Role role = Role::none;
  std::size_t next_index = 0;
  std::string pending_key;
  std::set<std::string, std::less<>> keys;
};

// nlohmann keeps the last of two equal keys; the records must refuse them instead.
struct DuplicateWatch {
  std::vector<Frame> stack;
  std::optional<std::string> manifest_duplicate;
  std::optional<std::string> templates_duplicate;

  // The top-level container is the manifest record. Under it, the member that follows the key
  // argsTemplates, or the first array element, becomes the templates record, which mirrors how
  // read_manifest_args picks it. open asks for the role before counting the new element, so index
  // 0 still means the first element.
  Role child_role() const {
    if (stack.empty()) return Role::manifest_args;
    const Frame& parent = stack.back();
    if (parent.role != Role::manifest_args) return Role::none;
    if (parent.object) return parent.pending_key == "argsTemplates" ? Role::args_templates : Role::none;
    return parent.next_index == 0 ? Role::args_templates : Role::none;
  }

  void open(bool object) {
    Frame frame;
    frame.object = object;
    frame.role = child_role();
    if (!stack.empty() && !stack.back().object) ++stack.back().next_index;
    stack.push_back(std::move(frame));
  }

  // Only the first repeat of a watched name is kept; repeats of other keys pass unremarked, since
  // the readers skip those keys.
  void key(const std::string& name) {
    if (stack.empty()) return;
    Frame& frame = stack.back();
    if (!frame.keys.insert(name).second) {
      if (frame.role == Role::manifest_args && name == "argsTemplates" && !manifest_duplicate)
        manifest_duplicate = name;
      if (frame.role == Role::args_templates && (name == "preview" || name == "export") && !templates_duplicate)
        templates_duplicate = name;
    }
    frame.pending_key = name;
  }

  // Always returns true, so nothing is dropped from the document. Scalar array elements advance
  // next_index here; nested containers advance it in open.
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open(true); break;
      case Json::parse_event_t::array_start: open(false); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: key(parsed.get_ref<const std::string&>()); break;
      case Json::parse_event_t::value:
        if (!stack.empty() && !stack.back().object) ++stack.back().next_index;
        break;
    }
    return true;
  }
};

std::expected<std::vector<std::string>, std::string> read_texts(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence", StringShown::as_literal));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& element : v) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, "a string", StringShown::as_literal));
    out.push_back(element.get<std::string>());
  }
  return out;
}

// The array form is positional: exactly two lists, preview then export. The object form is refused
// on a recorded duplicate before any field is read; it skips keys other than preview and export
// and needs both of them.
std::expected<ArgsTemplates, std::string> read_templates(const Json& v, const DuplicateWatch& watch) {
  ArgsTemplates out;
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected struct ArgsTemplates with 2 elements");
    auto preview = read_texts(v[0]);
    if (!preview) return std::unexpected(preview.error());
    auto exp = read_texts(v[1]);
    if (!exp) return std::unexpected(exp.error());
    out.preview = std::move(*preview);
    out.export_ = std::move(*exp);
    return out;
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ArgsTemplates", StringShown::as_literal));
  if (watch.templates_duplicate) return std::unexpected("duplicate field `" + *watch.templates_duplicate + "`");
  bool have_preview = false;
  bool have_export = false;
  // ordered_json keeps document order, so an error names the first bad field as written.
  for (const auto& [key, value] : v.items()) {
    if (key != "preview" && key != "export") continue;
    auto texts = read_texts(value);
    if (!texts) return std::unexpected(texts.error());
    if (key == "preview") {
      out.preview = std::move(*texts);
      have_preview = true;
    } else {
      out.export_ = std::move(*texts);
      have_export = true;
    }
  }
  if (!have_preview) return std::unexpected(std::string("missing field `preview`"));
  if (!have_export) return std::unexpected(std::string("missing field `export`"));
  return out;
}

// Searches only the original text, so inserted text is never scanned again. Example: replacing
// "{x}" with "{x}{x}" in "a{x}" gives "a{x}{x}" in one pass.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

}  // namespace

std::expected<ManifestArgs, std::string> read_manifest_args(std::string_view json_text) {
  DuplicateWatch watch;
  Json doc;
  try {
    doc = Json::parse(json_text, std::ref(watch));
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.N] " tag; the sentence stays.
    if (const auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
      what.erase(0, close + 2);
    return std::unexpected(what);
  }
  const Json* templates = nullptr;
  // In the array form, the manifest record's single field is the templates.
  if (doc.is_array()) {
    if (doc.size() != 1)
      return std::unexpected("invalid length " + std::to_string(doc.size()) +
                             ", expected struct ManifestArgs with 1 element");
    templates = &doc[0];
  } else if (doc.is_object()) {
    // Only object frames receive key events, so this can be set only for an object-form manifest.
    if (watch.manifest_duplicate) return std::unexpected(std::string("duplicate field `argsTemplates`"));
    const auto it = doc.find("argsTemplates");
    if (it == doc.end()) return std::unexpected(std::string("missing field `argsTemplates`"));
    templates = &*it;
  } else {
    return std::unexpected(invalid_type(doc, "struct ManifestArgs", StringShown::as_literal));
  }
  auto read = read_templates(*templates, watch);
  if (!read) return std::unexpected(read.error());
  return ManifestArgs{std::move(*read)};
}

// Reparses the text on every call, so nothing is cached; the phase's list is moved out of the
// fresh record. An unknown phase is shown as a quoted literal.
std::expected<std::vector<std::string>, std::string> args_template_from(std::string_view manifest_json,
                                                                        std::string_view phase) {
  auto manifest = read_manifest_args(manifest_json);
  if (!manifest) return std::unexpected("internal: product manifest is malformed: " + manifest.error());
  if (phase == "export") return std::move(manifest->args_templates.export_);
  if (phase == "preview") return std::move(manifest->args_templates.preview);
  return std::unexpected("internal: unknown run phase " + quoted_literal(phase));
}

std::expected<std::vector<std::string>, std::string> args_template_for(std::string_view phase) {
  return args_template_from(kProductManifestJson, phase);
}

// The order of the passes matters: text put in for {input} is searched in the later passes.
// Example: input "x{report}" with report "r" turns "{input}" into "xr".
std::vector<std::string> fill_template(std::span<const std::string> tmpl, std::string_view input,
                                       std::string_view report, std::string_view export_dir) {
  std::vector<std::string> out;
  out.reserve(tmpl.size());
  for (const std::string& element : tmpl) {
    std::string filled = replace_all(element, "{input}", input);
    filled = replace_all(std::move(filled), "{report}", report);
    out.push_back(replace_all(std::move(filled), "{exportDir}", export_dir));
  }
  return out;
}

}  // namespace pagefold::app
