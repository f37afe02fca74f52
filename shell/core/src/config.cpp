/*
 * Parses semantic versions and absolute URLs from the configuration, naming the whole offending
 * text in each error. parse_semver strips build metadata at the first '+', then a pre-release at
 * the first '-', and reads the three numbers through number_part. parse_url splits scheme,
 * authority and path and reads an optional port.
 */
#include "sill/config.hpp"

#include <charconv>

namespace sill {

namespace {

std::expected<std::uint64_t, std::string> number_part(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  const bool leading_zero = part.size() > 1 && part.front() == '0';
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Rejects an empty part, a leading zero such as "01" (a lone "0" passes), values beyond 64 bits
  // and trailing characters.
  if (part.empty() || leading_zero || ec != std::errc{} || end != part.data() + part.size())
    return std::unexpected("not a semantic version: \"" + std::string(whole) + "\"");
  return value;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    if (!ok) return false;
  }
  // Identifiers are non-empty runs of ASCII letters, digits and '-' joined by single dots.
  return !s.starts_with('.') && !s.ends_with('.') && s.find("..") == std::string_view::npos;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer out;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    out.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!identifier_chars(out.build)) return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
  }
  // Build metadata goes first and only the first '-' splits, so "1.0.0-rc-1+b-2" gives pre "rc-1"
  // and build "b-2".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    out.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!identifier_chars(out.pre)) return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
  }
  std::uint64_t* fields[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
    auto value = number_part(core.substr(0, dot), text);
    if (!value) return std::unexpected(value.error());
    *fields[i] = *value;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  const auto fail = [&] { return std::unexpected("not an absolute URL: \"" + std::string(text) + "\""); };
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail();
  Url url;
  url.scheme = std::string(text.substr(0, colon));
  for (const char c : url.scheme) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return fail();
  }
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!url.path.starts_with('/')) url.path.insert(0, "/");
  if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    std::uint16_t port = 0;
    const auto digits = authority.substr(port_colon + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return fail();
    url.port = port;
    authority = authority.substr(0, port_colon);
  }
  if (authority.empty()) return fail();
  url.host = std::string(authority);
  return url;
}

}  // namespace sill
