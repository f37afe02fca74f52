/*
 * Tests the compiled-in product manifest and the functions that read its argument templates:
 * looking up a phase's template, filling in placeholders, and parsing the templates out of a
 * manifest text with exact error messages. It also checks that the compiled-in text equals the
 * source JSON file byte for byte and keeps its top-level keys in their written order. The reader
 * cases fix the wording for missing, duplicate, wrongly typed and wrongly sized fields, in both
 * the object and the array form.
 */
#include "manifest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace pagefold::app {
namespace {

using Texts = std::vector<std::string>;

TEST(ArgsTemplateFor, PreviewAndExportComeFromTheCompiledInManifest) {
  // The preview template has no --text step; the export template adds one, written inside the
  // export folder.
  const auto preview = args_template_for("preview");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(*preview, (Texts{"--quarve-run", "--preview-only", "--file", "{input}", "--report", "{report}",
                             "--export-dir", "{exportDir}"}));
  const auto exp = args_template_for("export");
  ASSERT_TRUE(exp.has_value()) << exp.error();
  EXPECT_EQ(*exp, (Texts{"--quarve-run", "--file", "{input}", "--report", "{report}", "--export-dir", "{exportDir}",
                         "--text", "{exportDir}/recovered-notes.txt"}));
}

TEST(ArgsTemplateFor, UnknownPhasesAreNamedAsQuotedLiterals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "internal: unknown run phase \"\""},
      {"Preview", "internal: unknown run phase \"Preview\""},
      {"export ", "internal: unknown run phase \"export \""},
      {"a\"b\\c\nd", "internal: unknown run phase \"a\\\"b\\\\c\\nd\""},
      {std::string("x\x01", 2), "internal: unknown run phase \"x\\u{1}\""},
      {"a\u0085b\u009f\u00a0", "internal: unknown run phase \"a\\u{85}b\\u{9f}\u00a0\""},
  };
  for (const auto& [phase, message] : cases) {
    const auto got = args_template_for(phase);
    ASSERT_FALSE(got.has_value()) << phase;
    EXPECT_EQ(got.error(), message);
  }
}

TEST(ManifestDocument, SourceFileIsWhatIsCompiledInAndCarriesItsKeysInOrder) {
  // The file is read in binary mode so that line endings are compared exactly as stored.
  std::ifstream in(PAGEFOLD_APP_SOURCE_DIR "/src/product_manifest.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), kProductManifestJson);

  // ordered_json keeps keys in file order, which the key-list check needs; plain json would sort
  // them.
  const auto doc = nlohmann::ordered_json::parse(kProductManifestJson);
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Texts{"$schema", "productName", "tagline", "identifier", "version", "sidecarName", "argsTemplates",
                         "reportKind", "inputMode", "acceptedExtensions", "inputLabel", "inputHint", "limitations",
                         "comingSoon", "visualProof", "formatNotice", "brand", "dev"}));
  EXPECT_EQ(doc["identifier"], "com.brassmoor.pagefold");
  EXPECT_EQ(doc["version"], "0.2.11");
  EXPECT_EQ(doc["inputHint"], "Pick a .one section file. It is opened read-only \u2014 nothing in it is ever changed.");
  EXPECT_EQ(doc["visualProof"]["thumbMaxEdge"], 240);
  EXPECT_EQ(doc["brand"]["tint"], "#7a3f9d");
  EXPECT_EQ(doc["dev"]["sourceRepo"], "..");
}

TEST(FillTemplate, ReplacesEveryPlaceholderAndKeepsTheShape) {
  const auto exp = *args_template_for("export");
  // The export dir ends with a slash, so the text path gets a doubled slash: placeholders are
  // replaced as plain text, not joined as paths.
  const auto filled = fill_template(exp, "/in/A.one", "/w/recovery-report.json", "/out/");
  // Filling never adds or drops elements.
  ASSERT_EQ(filled.size(), exp.size());
  EXPECT_EQ(filled, (Texts{"--quarve-run", "--file", "/in/A.one", "--report", "/w/recovery-report.json", "--export-dir",
                           "/out/", "--text", "/out//recovered-notes.txt"}));
}

TEST(FillTemplate, StepsRunInOrderOverEachOthersResults) {
  // {input} goes first, so an input path that spells a later placeholder is filled too;
  // occurrences are replaced left to right without overlap.
  const Texts tmpl = {"{input}", "{report}{report}", "x{exportDir}y", "{{input}}", "plain"};
  const auto filled = fill_template(tmpl, "{report}", "R", "E");
  EXPECT_EQ(filled, (Texts{"R", "RR", "xEy", "{R}", "plain"}));
}

// error is the exact message read_manifest_args must return, or nullptr when the read must
// succeed.
struct ReaderCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: reads
};

TEST(ManifestArgsReader, ObjectAndArrayFormsAndTheirFailures) {
  // The top-level value may be an object with an argsTemplates key, or an array whose first
  // element holds the templates. The templates may be an object keyed by phase or a two-element
  // array in preview, export order. Unknown keys are ignored even when repeated; only a repeat of
  // a field the reader takes fails.
  const ReaderCase cases[] = {
      {"object", R"({"a":{"deep":[1,{"x":null}]},"argsTemplates":{"z":1,"preview":["p"],"export":["e"]},"b":2})",
       nullptr},
      {"array forms", R"([[["p"],["e"]]])", nullptr},
      {"object in array", R"([{"export":["e"],"preview":["p"]}])", nullptr},
      {"missing export", R"({"argsTemplates":{"preview":["p"]}})", "missing field `export`"},
      {"missing templates", R"({"productName":"Pagefold"})", "missing field `argsTemplates`"},
      {"duplicate templates",
       R"({"argsTemplates":{"preview":["p"],"export":["e"]},"argsTemplates":{"preview":["p"],"export":["e"]}})",
       "duplicate field `argsTemplates`"},
      {"duplicate preview", R"({"argsTemplates":{"preview":["p"],"preview":["q"],"export":["e"]}})",
       "duplicate field `preview`"},
      {"repeated unknown keys are fine", R"({"x":1,"x":2,"argsTemplates":{"y":1,"y":2,"preview":[],"export":[]}})",
       nullptr},
      {"duplicates elsewhere are fine",
       R"({"other":{"preview":1,"preview":2},"argsTemplates":{"preview":[],"export":[]}})", nullptr},
      {"short array", R"([])", "invalid length 0, expected struct ManifestArgs with 1 element"},
      {"templates array", R"({"argsTemplates":[["p"]]})",
       "invalid length 1, expected struct ArgsTemplates with 2 elements"},
      {"not a struct", R"("text")", "invalid type: string \"text\", expected struct ManifestArgs"},
      {"templates not a struct", R"({"argsTemplates":5})", "invalid type: integer `5`, expected struct ArgsTemplates"},
      {"element not text", R"({"argsTemplates":{"preview":[1],"export":[]}})",
       "invalid type: integer `1`, expected a string"},
      {"list not a list", R"({"argsTemplates":{"preview":null,"export":[]}})",
       "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto got = read_manifest_args(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  // Object keys in any order land in the right fields.
  const auto read = read_manifest_args(R"([{"export":["e1","e2"],"preview":["p"]}])");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->args_templates.preview, Texts{"p"});
  EXPECT_EQ(read->args_templates.export_, (Texts{"e1", "e2"}));
}

TEST(ManifestArgsReader, TrailingTextAndBrokenJsonFailWithTheReadersWords) {
  // Text after the value, an unclosed object and empty input all give the JSON parser's own
  // message, which contains "parse error".
  for (const char* text : {R"({"argsTemplates":{"preview":[],"export":[]}} x)", "{", ""}) {
    const auto got = read_manifest_args(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_NE(got.error().find("parse error"), std::string::npos) << got.error();
  }
}

TEST(ArgsTemplateFrom, BrokenManifestIsMalformedEvenForThePhaseThatIsPresent) {
  // The whole manifest is validated before the phase is looked up, so a missing export field also
  // fails a preview lookup.
  const auto got = args_template_from(R"({"argsTemplates":{"preview":["p"]}})", "preview");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "internal: product manifest is malformed: missing field `export`");
}

}  // namespace
}  // namespace pagefold::app
