#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "commands.hpp"
#include "manifest.hpp"
#include "pagefold/text/unicode.hpp"
#include "read_file.hpp"
#include "sill/platform.hpp"
#include "working_area.hpp"

namespace pagefold::app {

const std::string_view kSupportAddress = "help@brassmoor.example";

namespace {

namespace fs = std::filesystem;

// OpenSSL registers its exit handler when it is first initialised. Doing that before any
// command thread exists makes it run after those threads are joined, so the per-thread
// state they hold is released rather than left behind at exit.
[[maybe_unused]] const bool kCryptoReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A process keeps one run folder at a time: each run removes the one before, so a second run
// alongside the first would remove the first one's files. The page starts one run at a time;
// this holds even when the page has lost track of a run (a reload, a second caller).
std::atomic<bool> run_in_progress{false};

class RunSlot {
 public:
  RunSlot() : held_(!run_in_progress.exchange(true, std::memory_order_acquire)) {}
  ~RunSlot() {
    if (held_) run_in_progress.store(false, std::memory_order_release);
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

std::string abnormal_end_text() {
  return "That file defeated the recovery engine. Your original has not been touched. Please "
         "send it to " +
         std::string(kSupportAddress) + " and we will look at it.";
}

// This look at the name only decides which record the run gets; the digest refuses on its
// own whatever the name holds by the time it is opened.
bool is_regular_input(const CommandContext& ctx, const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return false;
  if (ctx.input_checked) ctx.input_checked(path);
  return true;
}

IntegrityCheck integrity_record(const CommandContext& ctx, const std::optional<std::string>& before,
                                const std::string& input_path) {
  IntegrityCheck check;
  if (before && is_regular_input(ctx, input_path)) {
    const auto after = sha256_file(input_path);
    check.before = *before;
    check.after = after.value_or("");
    check.verified = after && *after == *before;
    return check;
  }
  check.skipped = "Input is a folder \u2014 per-file checks are done by the tool itself.";
  return check;
}

// The report the engine wrote for this run, read once, into a string with room for the answer
// to be written over it: every byte of a JSON text escapes to at most two.
std::string report_text(const std::optional<std::string>& report, std::size_t other_room) {
  if (!report) return {};
  auto bytes = read_whole_file(*report, SIZE_MAX, [other_room](std::size_t size) { return 2 * size + other_room; });
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

bool still_in_place(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

WrittenOutputs written_outputs(const RunOutputs& outputs) {
  const auto text = [](const std::optional<std::string>& path) {
    return path && still_in_place(*path) ? std::optional<std::string>(to_valid_utf8(*path)) : std::nullopt;
  };
  return {outputs.export_files, text(outputs.notebook), text(outputs.text)};
}

}  // namespace

std::optional<std::string> sha256_file(const fs::path& path) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  const auto read = read_in_pieces(path, SIZE_MAX, [&](std::string_view piece) {
    return EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  });
  if (!read) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

VisibleEntries visible_entries(const fs::path& folder, const fs::path& input) {
  VisibleEntries seen;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return seen;
  struct stat original {};
  const bool known = ::stat(input.c_str(), &original) == 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return seen;
    std::string name = path_text(it->path().filename());
    if (name.starts_with('.')) continue;
    // The section itself, under its own name or through a link, is not among what the
    // export could meet.
    struct stat st {};
    if (known && ::stat(it->path().c_str(), &st) == 0 && st.st_dev == original.st_dev && st.st_ino == original.st_ino) {
      seen.input = true;
      continue;
    }
    seen.other = std::move(name);
    return seen;
  }
  return seen;
}

std::string overwrite_rejection(const VisibleEntries& seen) {
  const std::string what =
      seen.other ? " (for example \u201c" + *seen.other + "\u201d)." : ": the section file you chose.";
  return "That folder already has something in it" + what +
         " Nothing in it will be replaced: where a name is already taken, the new file gets a numbered name beside "
         "the old one, such as \u201cindex (2).html\u201d. Choose an empty folder \u2014 a brand-new one is perfect "
         "\u2014 or confirm you're happy to write into this one.";
}

std::expected<QuarveResult, std::string> run_quarve(const CommandContext& ctx, const RunQuarveArgs& args) {
  const RunSlot slot;
  if (!slot.held())
    return std::unexpected(std::string("A scan or export is already running \u2014 please wait for it to finish."));

  auto data_dir = ctx.app_data_dir();
  if (!data_dir) return std::unexpected("Could not resolve a working folder: " + data_dir.error());
  const fs::path staging = *data_dir / kStagingFolder;

  auto tmpl = args_template_for(args.phase);
  if (!tmpl) return std::unexpected(tmpl.error());

  std::error_code ec;
  if (args.input_path.empty() || !fs::exists(fs::status(args.input_path, ec)))
    return std::unexpected("The chosen item no longer exists: " + args.input_path);

  if (args.export_dir && !args.overwrite_confirmed) {
    if (const auto seen = visible_entries(*args.export_dir, args.input_path); seen.any())
      return std::unexpected(overwrite_rejection(seen));
  }

  // The working area holds every page title and text of a run until the next one: its
  // folders are the user's alone, whatever the umask. Each run has a folder of its own, so
  // that app processes sharing the data folder never meet in it.
  ec = sill::make_private_folder(*data_dir);
  if (!ec) ec = sill::make_private_folder(staging);
  fs::path working;
  if (!ec) {
    auto run_folder = begin_run_folder(staging);
    if (run_folder)
      working = std::move(*run_folder);
    else
      ec = run_folder.error();
  }
  if (ec) return std::unexpected("Could not prepare the working folder: " + ec.message());

  const fs::path report = working / "recovery-report.json";
  std::string output_dir;
  if (!args.export_dir) {
    const fs::path exports = working / "exports";
    ec = sill::make_private_folder(exports);
    if (ec) return std::unexpected("Could not prepare the preview folder: " + ec.message());
    output_dir = path_text(exports);
  } else {
    // An empty folder name would let the engine write into the app's current folder.
    if (args.export_dir->empty())
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else
      fs::create_directories(*args.export_dir, ec);
    if (ec) return std::unexpected("Could not create the export folder: " + ec.message());
    output_dir = *args.export_dir;
  }

  const std::vector<std::string> run_args = fill_template(*tmpl, args.input_path, path_text(report), output_dir);

  std::optional<std::string> before;
  if (is_regular_input(ctx, args.input_path)) before = sha256_file(args.input_path);

  CapturedRun outcome;
  const bool help = std::ranges::any_of(run_args, [](const std::string& a) { return a == "-h" || a == "--help"; });
  if (help) {
    outcome = {2, "", "internal: the run was assembled with a help flag", {}};
  } else {
    Config config = parse_args_from(run_args);
    try {
      outcome = ctx.engine_run ? ctx.engine_run(std::move(config)) : run_capturing(std::move(config));
    } catch (...) {
      outcome = {101, "", abnormal_end_text(), {}};
    }
  }

  // The engine writes with the process's umask; what it left in the working area (never the
  // chosen folder) becomes the user's alone before the run is answered. Until then the
  // private folders keep it from others, so a failure here leaves nothing exposed.
  (void)sill::make_private_tree(working);

  QuarveResult result;
  result.exit_code = outcome.exit_code;
  result.integrity = integrity_record(ctx, before, args.input_path);
  result.stderr_text = std::move(outcome.err);
  result.stdout_text = std::move(outcome.out);
  result.export_dir = std::move(output_dir);
  result.written = written_outputs(outcome.outputs);
  // Only the file the writer named for this run: never a name it might have given.
  result.report_json = report_text(outcome.outputs.report, answer_room(result));
  return result;
}

}  // namespace pagefold::app
