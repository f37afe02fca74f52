#include "commands.hpp"

namespace pagefold::app {

void to_json(nlohmann::ordered_json& j, const IntegrityCheck& v) {
  j = nlohmann::ordered_json::object();
  j["algorithm"] = v.algorithm;
  j["before"] = v.before;
  j["after"] = v.after;
  j["verified"] = v.verified;
  // The page tells the skipped case by the key being there at all.
  if (v.skipped) j["skipped"] = *v.skipped;
}

void to_json(nlohmann::ordered_json& j, const QuarveResult& v) {
  j = nlohmann::ordered_json::object();
  j["exitCode"] = v.exit_code;
  j["reportJson"] = v.report_json;
  j["stderr"] = v.stderr_text;
  j["stdout"] = v.stdout_text;
  j["exportDir"] = v.export_dir;
  j["integrity"] = v.integrity ? nlohmann::ordered_json(*v.integrity) : nlohmann::ordered_json();
}

void to_json(nlohmann::ordered_json& j, const ProofThumb& v) {
  j = nlohmann::ordered_json::object();
  j["sourcePath"] = v.source_path;
  j["name"] = v.name;
  j["dataUrl"] = v.data_url;
  j["width"] = v.width;
  j["height"] = v.height;
}

std::string to_compact_json(const nlohmann::ordered_json& j) {
  // Texts are meant to be valid UTF-8 already; replacing keeps a stray byte from
  // turning an answer into an exception.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pagefold::app
