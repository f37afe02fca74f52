/*
 * Encodes text as JSON strings and implements Responder, a one-shot handle whose sink gets at most
 * one Reply. Destroying or overwriting a responder that has not answered sends a rejection, so a
 * pending command never goes unanswered.
 */
#include "sill/ipc.hpp"

#include <nlohmann/json.hpp>

#include "sill/platform.hpp"

namespace sill {

std::string json_string(std::string_view text) {
  // Invalid UTF-8 is replaced instead of throwing.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Overwriting a responder that still holds a sink first rejects that pending command.
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) send({false, json_string("the command was dropped without an answer")});
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) send({false, json_string("the command ended without an answer")});
}

// The sink is cleared before it is called, so any second send, including one made from inside the
// sink, does nothing.
void Responder::send(Reply reply) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(reply));
}

void Responder::resolve_json(std::string json) { send({true, std::move(json)}); }
void Responder::reject_json(std::string json) { send({false, std::move(json)}); }
void Responder::reject_message(std::string_view message) { send({false, json_string(message)}); }

std::expected<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  return sill::app_data_dir(identifier);
}

}  // namespace sill
