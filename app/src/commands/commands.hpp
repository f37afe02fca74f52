// The four commands the page may call: a preview or export run, picture thumbnails, a text
// snippet and revealing a folder. Each takes the decoded arguments and answers its record
// or one message text, which the router hands to the page as the rejection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pagefold/options.hpp"
#include "pagefold/run.hpp"

namespace pagefold::app {

// What every command needs besides the page's arguments.
struct CommandContext {
  // The per-user app data folder (not created, not checked), or the error's text.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // The engine run behind run_quarve; empty means run_capturing. Tests put a failing run here.
  std::function<CapturedRun(Config)> engine_run;
  // Called with run_quarve's input once it has passed a regular-file check, before it is
  // opened for a digest; empty in the app. Tests put something else in its place here.
  std::function<void(const std::filesystem::path&)> input_checked;
};

// Where abnormal ends of the engine are to be sent.
extern const std::string_view kSupportAddress;

struct IntegrityCheck {
  std::string algorithm = "SHA-256";
  std::string before;
  std::string after;
  bool verified = false;
  std::optional<std::string> skipped;  // key left out of the JSON when absent
};

// What the run put in place as export output, as the engine's writer named it, and still
// there when the run is answered: files since removed (with their folder, say) are left out,
// as the engine's own count of a stopped export leaves them out.
struct WrittenOutputs {
  std::uint64_t files = 0;              // every export file, the notebook and the notes among them
  std::optional<std::string> notebook;  // the notebook's index page
  std::optional<std::string> text;      // the plain-text notes
};

struct QuarveResult {
  std::int32_t exit_code = 0;
  std::string report_json;
  std::string stderr_text;  // JSON key "stderr"
  std::string stdout_text;  // JSON key "stdout"
  std::string export_dir;
  std::optional<IntegrityCheck> integrity;
  WrittenOutputs written;
};

struct ProofThumb {
  std::string source_path;
  std::string name;
  std::string data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// JSON forms: compact (no spaces, non-ASCII as UTF-8), camelCase keys in declaration order,
// absent values null (but `skipped` is left out when absent).

// Found by nlohmann's ADL, so `nlohmann::ordered_json j = thumbs;` works.
void to_json(nlohmann::ordered_json& j, const ProofThumb& v);
std::string to_compact_json(const nlohmann::ordered_json& j);

// run_quarve's answer, written straight into one string. The report's text is escaped where it
// lies when its string has the room (run_quarve reads it so), so the answer never stands beside
// a second copy of it; the answer leaves room for the bridge's envelope too.
std::string answer_json(QuarveResult&& result);
// What the answer takes besides the report's escaped text, the envelope's room included.
std::size_t answer_room(const QuarveResult& result);
// A text answer (a JSON string), with room for the envelope.
std::string text_answer(std::string_view text);

struct RunQuarveArgs {
  std::string input_path;
  std::optional<std::string> export_dir;  // absent: a preview
  std::string phase;
  bool overwrite_confirmed = false;
};

std::expected<QuarveResult, std::string> run_quarve(const CommandContext& ctx, const RunQuarveArgs& args);
std::expected<std::vector<ProofThumb>, std::string> make_thumbnails(const CommandContext& ctx,
                                                                    std::span<const std::string> paths,
                                                                    std::uint32_t max_edge);
std::expected<std::string, std::string> read_text_snippet(const CommandContext& ctx, const std::string& path,
                                                          std::uint64_t max_chars);
std::expected<void, std::string> reveal_in_folder(const CommandContext& ctx, const std::string& path);

// Pieces the commands are built from, open for tests.

// Lowercase hex SHA-256 of the file's bytes, or nothing when it cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& path);
// What a chosen export folder shows: the first entry whose name does not begin with '.', in
// listing order, that is not the chosen section itself, and whether the section is there.
// A folder that cannot be listed shows nothing.
struct VisibleEntries {
  std::optional<std::string> other;
  bool input = false;
  bool any() const { return other || input; }
};
VisibleEntries visible_entries(const std::filesystem::path& folder, const std::filesystem::path& input);
// The overwrite question's text for a folder that shows something.
std::string overwrite_rejection(const VisibleEntries& seen);
// `canonical` already canonical and contained; `edge` already within 64..400.
std::optional<ProofThumb> thumbnail_one(const std::filesystem::path& canonical, std::uint32_t edge);
// `working` is the app data folder joined with preview-staging, as resolved.
std::expected<void, std::string> reveal_in_folder_inner(const std::filesystem::path& working, const std::string& path);
// Whole-component containment of two canonical paths; `inside` may equal `folder`.
bool lies_within(const std::filesystem::path& inside, const std::filesystem::path& folder);

}  // namespace pagefold::app
