// The wording of the messages about JSON the app was handed: the page's command arguments
// and the product manifest. The page and the tests compare these texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pagefold::app {

// A text as a double-quoted literal with quotes, backslashes and control characters escaped.
std::string quoted_literal(std::string_view text);

// How a string value appears in a message. The router echoes it as the page's JSON, the
// manifest reader as a literal; both forms are already in texts that callers compare.
enum class StringShown { as_json, as_literal };

// What a value is called when it has the wrong type: "null", "integer `5`", "map".
template <typename Json>
std::string json_value_words(const Json& v, StringShown shown) {
  using Type = typename Json::value_t;
  switch (v.type()) {
    case Type::null: return "null";
    case Type::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case Type::number_integer: return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
    case Type::number_unsigned: return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
    case Type::number_float: return "floating point `" + v.dump() + "`";
    case Type::string:
      return "string " + (shown == StringShown::as_json ? v.dump(-1, ' ', false, Json::error_handler_t::replace)
                                                        : quoted_literal(v.template get_ref<const std::string&>()));
    case Type::array: return "sequence";
    case Type::object: return "map";
    default: return "value";
  }
}

// "invalid type: <what it is>, expected <expected>".
template <typename Json>
std::string invalid_type(const Json& v, std::string_view expected, StringShown shown) {
  return "invalid type: " + json_value_words(v, shown) + ", expected " + std::string(expected);
}

}  // namespace pagefold::app
