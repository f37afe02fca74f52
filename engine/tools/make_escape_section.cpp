// Writes a section whose text is one character that the outputs escape, for measuring the
// memory a run's outputs take (scripts/measure-output-memory).
//
//   make_escape_section <quote|amp|lt|apos> <text-MiB> <pages> <out.one>
//
// The text, <text-MiB> MiB of the character in all, is spread over <pages> pages. It never
// writes over an existing file.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "section_builder.hpp"

namespace {

int usage() {
  std::fputs("usage: make_escape_section <quote|amp|lt|apos> <text-MiB> <pages> <out.one>\n", stderr);
  return 2;
}

bool parse_count(std::string_view text, std::size_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const std::string_view family = argv[1];
  char c = 0;
  if (family == "quote") c = '"';
  if (family == "amp") c = '&';
  if (family == "lt") c = '<';
  if (family == "apos") c = '\'';
  std::size_t mib = 0, pages = 0;
  if (c == 0 || !parse_count(argv[2], mib) || !parse_count(argv[3], pages)) return usage();
  const std::filesystem::path out = argv[4];
  if (std::filesystem::exists(out)) {
    std::fprintf(stderr, "make_escape_section: %s is already there; I leave it alone\n", argv[4]);
    return 1;
  }
  const auto section = pagefold::fixture::escape_heavy_section(c, mib << 20, pages);
  pagefold::fixture::write_file(out, pagefold::fixture::view(section));
  return 0;
}
