#include "commands/ipc_args.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <variant>
#include <vector>

namespace zorvik::commands {

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

}  // namespace

std::string float_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Scientific notation gives the shortest round-trip digits; they are then laid out
  // in plain notation, padding with zeros rather than printing the exact binary value.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string_view mantissa = sci.substr(0, sci.find('e'));
  const std::string_view exponent_text = sci.substr(sci.find('e') + 1);
  int exponent = 0;
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }

  if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole).append(".").append(digits, whole);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe_unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_display(value.get<double>()) + "`";
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "null";
}

util::Result<std::string> ipc_arg_string(const platform::InvokeMessage& message,
                                         std::string_view command, std::string_view key) {
  const auto* body = std::get_if<nlohmann::json>(&message.args);
  if (body == nullptr) {
    std::string reason = "command ";
    reason.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return util::err(invalid_args(key, command, reason));
  }
  const auto member = body->is_object() ? body->find(key) : body->end();
  if (!body->is_object() || member == body->end()) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return util::err(invalid_args(key, command, reason));
  }
  if (!member->is_string()) {
    return util::err(invalid_args(
        key, command, "invalid type: " + describe_unexpected(*member) + ", expected a string"));
  }
  return member->get<std::string>();
}

}  // namespace zorvik::commands
