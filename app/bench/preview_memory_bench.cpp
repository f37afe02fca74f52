// Peak resident memory of the app's preview path for a section of many catalogued objects:
// the page's run_quarve call served as the window serves it (arguments decoded, the run, the
// answer's JSON text, the bridge's envelope), in a process of its own so that nothing else
// it did counts.
//
//   app_preview_memory_bench [objects...]      default: 50000 100000
//
// For each size it writes a packaging section of that many unrecognised blobs, runs the call
// in a fresh child and prints the child's peak RSS beside the bound the run is held to: the
// input + the recovered attachments (none here) + the largest output file (the report) +
// 64 MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "router.hpp"
#include "section_builder.hpp"
#include "sill/bridge.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

// The engine's run alone, as run_quarve makes it, for comparison.
int engine_only(const fs::path& data_dir, const fs::path& input) {
  fs::create_directories(data_dir / "engine-only" / "exports");
  const std::vector<std::string> args{"--quarve-run", "--preview-only",
                                      "--file",       input.string(),
                                      "--report",     (data_dir / "engine-only" / "recovery-report.json").string(),
                                      "--export-dir", (data_dir / "engine-only" / "exports").string()};
  const auto run = pagefold::run_capturing(pagefold::parse_args_from(args));
  std::printf("%zu\n", run.out.size());
  return run.exit_code;
}

// The child: one preview call through the router, then the text the shell hands to WebKit.
int serve_one(const fs::path& data_dir, const fs::path& input) {
  pagefold::app::CommandContext ctx;
  ctx.app_data_dir = [data_dir]() -> std::expected<fs::path, std::string> { return data_dir; };
  sill::Reply reply;
  sill::Responder responder([&reply](sill::Reply r) { reply = std::move(r); });
  const std::string args = "{\"inputPath\":" + sill::json_string(input.string()) +
                           ",\"exportDir\":null,\"phase\":\"preview\",\"overwriteConfirmed\":false}";
  pagefold::app::serve_command("run_quarve", args, ctx, responder);
  if (!reply.ok) {
    std::fprintf(stderr, "run_quarve was rejected: %s\n", reply.json.c_str());
    return 1;
  }
  const std::string envelope = sill::reply_envelope(std::move(reply));
  std::printf("%zu\n", envelope.size());
  return 0;
}

std::uintmax_t report_size(const fs::path& data_dir) {
  std::uintmax_t largest = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data_dir / "preview-staging", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename() == "recovery-report.json")
      largest = std::max(largest, it->file_size());
  return largest;
}

struct Child {
  double peak_mib = 0;
  double printed = 0;
};

// Runs this program again with `mode` and answers its peak RSS and the number it printed.
std::optional<Child> run_child(const fs::path& self, const char* mode, const fs::path& data_dir,
                               const fs::path& input) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(self.c_str(), self.c_str(), mode, data_dir.c_str(), input.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(out[1]);
  char buf[64] = {};
  const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Child{static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB, std::strtod(buf, nullptr)};
}

int measure(const fs::path& self, const fs::path& root, long objects) {
  const fs::path input = root / ("catalogue-" + std::to_string(objects) + ".one");
  {
    namespace fx = pagefold::fixture;
    // Unrecognised bytes of a few sizes, so that every blob is catalogued, none recovered.
    std::vector<fx::ByteVec> blobs;
    blobs.reserve(static_cast<std::size_t>(objects));
    for (long i = 0; i < objects; ++i) blobs.emplace_back(static_cast<std::size_t>(24 + i % 16), std::byte{0x11});
    fx::write_file(input, fx::view(fx::packaging_with({{"Some notes", "A page"}}, blobs)));
  }
  const fs::path data_dir = root / ("data-" + std::to_string(objects));
  fs::create_directories(data_dir);

  const auto engine = run_child(self, "--engine-only", data_dir, input);
  const auto served = run_child(self, "--serve", data_dir, input);
  if (!engine || !served) {
    std::fprintf(stderr, "a child run failed\n");
    return 1;
  }
  const double in = static_cast<double>(fs::file_size(input)) / kMiB;
  const double report = static_cast<double>(report_size(data_dir)) / kMiB;
  std::printf(
      "%7ld objects: input %6.1f MiB, report %6.1f MiB, answer %6.1f MiB; peak RSS: engine alone %6.1f MiB, "
      "whole call %6.1f MiB; bound %6.1f MiB\n",
      objects, in, report, served->printed / kMiB, engine->peak_mib, served->peak_mib, in + report + 64.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--serve") return serve_one(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--engine-only") return engine_only(argv[2], argv[3]);
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtol(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {50000, 100000};

  const fs::path root = fs::temp_directory_path() / ("pagefold-preview-memory-" + std::to_string(::getpid()));
  fs::create_directories(root);
  int status = 0;
  for (const long objects : sizes) status |= measure(fs::read_symlink("/proc/self/exe"), root, objects);
  fs::remove_all(root);
  return status;
}
