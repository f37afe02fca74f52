// The handler of the page's own commands: each call becomes a detached task on the command
// pool, which decodes its arguments, runs the command and answers the page once.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "sill/ipc.hpp"

namespace pagefold::app {

// True, and the invocation moved into a task, for run_quarve, make_thumbnails,
// read_text_snippet and reveal_in_folder; false leaves it to the shell's "not found".
bool route_command(sill::Invocation& invocation);

// The task body: decode, run, answer. Runs on the caller's thread.
void serve_command(const std::string& command, const std::string& args_json, const CommandContext& ctx,
                   sill::Responder& responder);

// Argument decoding: each answers the value or the page's rejection text for that key.
using Args = nlohmann::json;
std::expected<std::string, std::string> decode_text(const Args& args, std::string_view key, std::string_view command);
std::expected<std::optional<std::string>, std::string> decode_optional_text(const Args& args, std::string_view key,
                                                                            std::string_view command);
std::expected<bool, std::string> decode_bool(const Args& args, std::string_view key, std::string_view command);
std::expected<std::uint32_t, std::string> decode_u32(const Args& args, std::string_view key, std::string_view command);
std::expected<std::uint64_t, std::string> decode_u64(const Args& args, std::string_view key, std::string_view command);
std::expected<std::vector<std::string>, std::string> decode_texts(const Args& args, std::string_view key,
                                                                  std::string_view command);

}  // namespace pagefold::app
