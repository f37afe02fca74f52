/*
 * Accepts four page commands and posts each to a shared thread pool. On the pool thread it parses
 * the arguments, decodes them key by key, calls the matching command function and answers through
 * the responder. Decoding failures answer with rejection text built from the key, the command and
 * a reason worded by json_messages. serve_command parses leniently: malformed or non-object
 * arguments become an empty object, so required keys then report as missing. Any exception thrown
 * while serving becomes a rejection.
 */
#include "router.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <array>
#include <limits>

#include "json_messages.hpp"

namespace pagefold::app {

namespace {

constexpr std::array<std::string_view, 4> kCommands = {"run_quarve", "make_thumbnails", "read_text_snippet",
                                                       "reveal_in_folder"};

// A function-local static: made when the first command is routed, then shared by every task; asio
// picks its thread count.
asio::thread_pool& command_pool() {
  static asio::thread_pool pool;
  return pool;
}

// Example: "invalid args `path` for command `reveal_in_folder`: " followed by the reason.
std::string rejection(std::string_view key, std::string_view command, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

// Example: key maxEdge for make_thumbnails gives a reason of "command make_thumbnails missing
// required key maxEdge", inside the usual wrapper.
std::string missing(std::string_view key, std::string_view command) {
  return rejection(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

// String values are shown as their JSON text, not as a quoted literal.
std::string invalid_type(const Args& v, std::string_view key, std::string_view command, std::string_view expected) {
  return rejection(key, command, app::invalid_type(v, expected, StringShown::as_json));
}

// Gives a null pointer both for a non-object and for an absent key.
const Args* find(const Args& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The JSON parser stores non-negative integers as unsigned, so the signed branch sees only
// negatives; these count as invalid values. Floats, strings and other kinds count as invalid
// types. Example: 4294967296 for u32 gives "invalid value: integer `4294967296`, expected u32".
std::expected<std::uint64_t, std::string> decode_unsigned(const Args& args, std::string_view key,
                                                          std::string_view command, std::uint64_t max,
                                                          std::string_view type) {
  const Args* v = find(args, key);
  if (v == nullptr) return std::unexpected(missing(key, command));
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > max)
      return std::unexpected(
          rejection(key, command, "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(type)));
    return n;
  }
  if (v->is_number_integer()) {
    return std::unexpected(rejection(
        key, command,
        "invalid value: integer `" + std::to_string(v->get<std::int64_t>()) + "`, expected " + std::string(type)));
  }
  return std::unexpected(invalid_type(*v, key, command, type));
}

// Keys are decoded in order and the first failure is the answer, so a call missing several keys
// hears only about the first. Results go back as compact JSON, and reveal_in_folder answers JSON
// null. Any other name gets the shell's not-found text.
void serve(const std::string& command, const Args& args, const CommandContext& ctx, sill::Responder& responder) {
  const auto reject = [&](const std::string& message) { responder.reject_message(message); };
  if (command == "run_quarve") {
    auto input = decode_text(args, "inputPath", command);
    if (!input) return reject(input.error());
    // Absent or null means no export folder; see decode_optional_text.
    auto export_dir = decode_optional_text(args, "exportDir", command);
    if (!export_dir) return reject(export_dir.error());
    auto phase = decode_text(args, "phase", command);
    if (!phase) return reject(phase.error());
    auto confirmed = decode_bool(args, "overwriteConfirmed", command);
    if (!confirmed) return reject(confirmed.error());
    auto result =
        run_quarve(ctx, RunQuarveArgs{std::move(*input), std::move(*export_dir), std::move(*phase), *confirmed});
    if (!result) return reject(result.error());
    return responder.resolve_json(answer_json(std::move(*result)));
  }
  if (command == "make_thumbnails") {
    auto paths = decode_texts(args, "paths", command);
    if (!paths) return reject(paths.error());
    auto edge = decode_u32(args, "maxEdge", command);
    if (!edge) return reject(edge.error());
    const auto result = make_thumbnails(ctx, *paths, *edge);
    if (!result) return reject(result.error());
    return responder.resolve_json(to_compact_json(nlohmann::ordered_json(*result)));
  }
  if (command == "read_text_snippet") {
    auto path = decode_text(args, "path", command);
    if (!path) return reject(path.error());
    auto max_chars = decode_u64(args, "maxChars", command);
    if (!max_chars) return reject(max_chars.error());
    const auto result = read_text_snippet(ctx, *path, *max_chars);
    if (!result) return reject(result.error());
    return responder.resolve_json(text_answer(*result));
  }
  if (command == "reveal_in_folder") {
    auto path = decode_text(args, "path", command);
    if (!path) return reject(path.error());
    const auto result = reveal_in_folder(ctx, *path);
    if (!result) return reject(result.error());
    return responder.resolve_json("null");
  }
  reject(sill::not_found_message(command));
}

}  // namespace

std::expected<std::string, std::string> decode_text(const Args& args, std::string_view key, std::string_view command) {
  const Args* v = find(args, key);
  if (v == nullptr) return std::unexpected(missing(key, command));
  if (!v->is_string()) return std::unexpected(invalid_type(*v, key, command, "a string"));
  return v->get<std::string>();
}

// Absent and explicit null both give an empty optional; only a present value that is not a string
// is rejected.
std::expected<std::optional<std::string>, std::string> decode_optional_text(const Args& args, std::string_view key,
                                                                            std::string_view command) {
  const Args* v = find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(invalid_type(*v, key, command, "a string"));
  return std::optional<std::string>{v->get<std::string>()};
}

std::expected<bool, std::string> decode_bool(const Args& args, std::string_view key, std::string_view command) {
  const Args* v = find(args, key);
  if (v == nullptr) return std::unexpected(missing(key, command));
  if (!v->is_boolean()) return std::unexpected(invalid_type(*v, key, command, "a boolean"));
  return v->get<bool>();
}

// decode_unsigned has already refused values above the u32 maximum, so the cast keeps the value.
std::expected<std::uint32_t, std::string> decode_u32(const Args& args, std::string_view key, std::string_view command) {
  auto n = decode_unsigned(args, key, command, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint64_t, std::string> decode_u64(const Args& args, std::string_view key, std::string_view command) {
  return decode_unsigned(args, key, command, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<std::vector<std::string>, std::string> decode_texts(const Args& args, std::string_view key,
                                                                  std::string_view command) {
  const Args* v = find(args, key);
  if (v == nullptr) return std::unexpected(missing(key, command));
  if (!v->is_array()) return std::unexpected(invalid_type(*v, key, command, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Args& element : *v) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, key, command, "a string"));
    out.push_back(element.get<std::string>());
  }
  return out;
}

void serve_command(const std::string& command, const std::string& args_json, const CommandContext& ctx,
                   sill::Responder& responder) {
  try {
    // The bridge always sends an object; anything else decodes as one without keys.
    Args args = Args::parse(args_json, nullptr, false);
    // A failed parse yields a discarded value, which is not an object and so is replaced as well.
    if (!args.is_object()) args = Args::object();
    serve(command, args, ctx, responder);
  } catch (const std::exception& e) {
    responder.reject_message(e.what());
  }
}

bool route_command(sill::Invocation& invocation) {
  if (std::ranges::find(kCommands, invocation.command) == kCommands.end()) return false;
  asio::post(command_pool(), [call = std::move(invocation)]() mutable {
    CommandContext ctx;
    ctx.app_data_dir = [app = call.app] { return app.app_data_dir(); };
    serve_command(call.command, call.args_json, ctx, call.responder);
  });
  return true;
}

}  // namespace pagefold::app
