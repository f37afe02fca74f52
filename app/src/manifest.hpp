// The product manifest compiled into the app: the backend reads only its two argument
// templates, anew on every run.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagefold::app {

struct ArgsTemplates {
  std::vector<std::string> preview;
  std::vector<std::string> export_;  // JSON key "export"
};

struct ManifestArgs {
  ArgsTemplates args_templates;  // JSON key "argsTemplates"
};

// The backend's copy of the manifest, app/src/product_manifest.json as built.
extern const std::string_view kProductManifestJson;

// Every key but argsTemplates is skipped; each record may also come as an array of its
// fields. The error is the reader's description of why the text does not fit.
std::expected<ManifestArgs, std::string> read_manifest_args(std::string_view json_text);

// The template for "preview" or "export" from the compiled-in manifest.
std::expected<std::vector<std::string>, std::string> args_template_for(std::string_view phase);
// The same over any manifest text; the compiled-in one is fixed, so tests come through here.
std::expected<std::vector<std::string>, std::string> args_template_from(std::string_view manifest_json,
                                                                        std::string_view phase);

// Replaces {input}, then {report}, then {exportDir} in every element, as text.
std::vector<std::string> fill_template(std::span<const std::string> tmpl, std::string_view input,
                                       std::string_view report, std::string_view export_dir);

}  // namespace pagefold::app
