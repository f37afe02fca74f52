// Writes the demo sections that scripts/demo reads, and the large synthetic section that
// scripts/bench-run times.
//
//   make_demo_section <packaged.one> [<desktop.one>]
//   make_demo_section --big <out.one> <MiB> [--unknown]
//   make_demo_section -h | --help
//
// The packaged section (OneDrive-format layout) holds titled pages, untitled text, a PNG
// picture and an embedded object of unknown type; the desktop section (revision-store
// layout) holds titled pages, untitled text and a read-only object, which only that
// layout can mark. It never writes over an existing file: a newcomer may run it anywhere.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pagefold/pictures/image.hpp"
#include "section_builder.hpp"

namespace fx = pagefold::fixture;

namespace {

// A small picture: a soft diagonal gradient with a folded corner.
fx::ByteVec demo_picture() {
  pagefold::Image image;
  image.width = 96;
  image.height = 64;
  image.layout = pagefold::PixelLayout::Rgb;
  image.samples8.resize(std::size_t{96} * 64 * 3);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* px = &image.samples8[(std::size_t{y} * image.width + x) * 3];
      const bool fold = (image.width - 1 - x) + y < 20;
      px[0] = fold ? 250 : static_cast<std::uint8_t>(60 + x);
      px[1] = fold ? 240 : static_cast<std::uint8_t>(110 + y);
      px[2] = fold ? 200 : static_cast<std::uint8_t>(200 - y);
    }
  }
  auto png = pagefold::encode_png(image);
  if (!png) throw std::runtime_error("could not encode the demo picture: " + png.error());
  return *png;
}

fx::ByteVec packaged_demo() {
  const std::vector<fx::TextSpec> texts{
      {"This section was made for the Pagefold demo. Everything you see here was read from a\n"
       "copy of the file; the file itself was never opened for writing.",
       std::string("Welcome to Pagefold")},
      {"Text without a title of its own joins the page before it.", std::nullopt},
      {"Milk\nEggs\n\n\n\nCoffee \u2014 the good one\nBread", std::string("Shopping list")},
      {"Decided: ship the notebook export first.\nNext step: try it on a real section.",
       std::string("Meeting notes \u2014 3 June")},
      {"The picture below is a real PNG; the object after it is of a type nobody recognises,\n"
       "so it is listed, never guessed at.",
       std::string("A picture and a mystery")},
  };
  return fx::packaging_with(texts, {demo_picture(), fx::signature_blob("unknown", 512)});
}

fx::ByteVec desktop_demo() {
  struct Object {
    std::string text;
    std::optional<std::string> title;
    bool read_only;
  };
  const std::vector<Object> objects{
      {"Pages of a desktop section, read from its revision store.", std::string("Desktop notes"), false},
      {"Untitled text joins this page.", std::nullopt, false},
      {"This page came from a read-only object.", std::string("Read-only page"), true},
      {"Three things to remember:\n1. Back up\n2. Export\n3. Relax", std::string("Checklist"), false},
  };
  fx::RevisionStore store;
  std::vector<fx::ByteVec> declarations;
  for (const Object& o : objects) {
    const fx::Ref ref = store.append(fx::view(fx::text_object(o.text, o.title)));
    declarations.push_back(fx::object_declaration(
        o.read_only ? fx::node::kReadOnlyObjectDeclaration2RefCount : fx::node::kObjectDeclaration2RefCount, ref));
  }
  declarations.push_back(fx::chunk_terminator());
  const fx::Ref group = store.add_list({declarations});
  const fx::Ref revision =
      store.add_list({{fx::filler_node(), fx::list_reference(fx::node::kObjectGroupListReference, group)}});
  const fx::Ref space = store.add_list({{fx::list_reference(fx::node::kRevisionManifestListReference, revision)}});
  store.set_root(store.add_list({{fx::list_reference(fx::node::kObjectSpaceManifestListReference, space)}}));
  return store.finish();
}

// Writes a new file only: whatever is already at `path` stays as it is, and a file that
// could not be written whole is taken away again.
void write_new_file(const std::string& path, fx::ByteView bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr) {
    if (errno == EEXIST) throw std::runtime_error(path + " already exists; I never write over a file");
    throw std::runtime_error("could not create " + path + ": " + std::strerror(errno));
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) {
    std::remove(path.c_str());
    throw std::runtime_error("could not write " + path);
  }
}

// Everything that can be known before writing is checked first, so that a refused run
// writes nothing: no file is already there, each lands in a folder that can take it, and
// no two names lead to the same file.
void check_outputs(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<fs::path> places;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec)))
      throw std::runtime_error(path + " already exists; I never write over a file");
    const fs::path file(path);
    if (!file.has_filename()) throw std::runtime_error("not a file name: \"" + path + "\"");
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) {
      throw std::runtime_error("could not create " + path + ": " + folder.string() +
                               (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      throw std::runtime_error("could not create " + path + ": " + std::strerror(errno));
    fs::path place = fs::canonical(folder, ec) / file.filename();
    if (ec) throw std::runtime_error("could not create " + path + ": " + ec.message());
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (places[i] == place)
        throw std::runtime_error(paths[i] + " and " + path + " are the same file; I would write over the first");
    }
    places.push_back(std::move(place));
  }
}

// Writes every file or none: when one cannot be written, those written before it go again.
void write_all(const std::vector<std::string>& paths, const std::vector<fx::ByteVec>& contents) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      write_new_file(paths[i], fx::view(contents[i]));
    } catch (...) {
      for (std::size_t j = 0; j < i; ++j) std::remove(paths[j].c_str());
      throw;
    }
  }
}

// A positive whole number of MiB whose size in bytes fits, or nothing.
std::optional<std::size_t> parse_mib(const std::string& text) {
  std::size_t mib = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mib);
  if (ec != std::errc{} || end != text.data() + text.size() || mib == 0) return std::nullopt;
  if (mib > SIZE_MAX / (1024 * 1024)) return std::nullopt;
  return mib;
}

constexpr const char* kUsage =
    "usage: make_demo_section <packaged.one> [<desktop.one>]\n"
    "       make_demo_section --big <out.one> <MiB> [--unknown]\n"
    "       make_demo_section -h | --help\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// True where an argument holds an option, in the one place each option may stand.
bool is_option_here(const std::vector<std::string>& args, std::size_t i) {
  return (i == 0 && args[i] == "--big") || (i == 3 && args[0] == "--big" && args[i] == "--unknown");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
      if (arg == "-h" || arg == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      }
    }
    // Whatever else looks like an option is a mistyped one, never a name to write to (a
    // file that starts with a hyphen can still be named as ./-name).
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].starts_with('-') && !is_option_here(args, i)) return usage();
    }
    if (!args.empty() && args[0] == "--big") {
      const bool all_unknown = args.size() == 4 && args[3] == "--unknown";
      if (args.size() != 3 && !all_unknown) return usage();
      const auto mib = parse_mib(args[2]);
      if (!mib) return usage();
      check_outputs({args[1]});
      write_all({args[1]}, {fx::big_section(*mib << 20, 4000, all_unknown)});
      return 0;
    }
    if (args.empty() || args.size() > 2) return usage();
    check_outputs(args);
    std::vector<fx::ByteVec> contents{packaged_demo()};
    if (args.size() == 2) contents.push_back(desktop_demo());
    write_all(args, contents);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_section: %s\n", e.what());
    return 1;
  }
}
