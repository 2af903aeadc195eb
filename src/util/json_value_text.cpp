/*
 * Words JSON values for error texts. invalid_type wraps describe_json_value, which names scalars
 * with their value but arrays and objects only by kind, and sends doubles through float_display.
 * That function takes the shortest digits from to_chars and moves the decimal point itself, so no
 * exponent ever shows.
 */
#include "util/json_value_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace util {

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
  // from_chars accepts a minus sign but not a plus, so the plus of `e+03` is skipped.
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

  // The exponent tells how many digits stand before the point, less one. For 1500, `1.5e+03` gives
  // digits `15` and whole = 4, so two zeros and `.0` follow: `1500.0`. For 12.5, digits `125` and
  // whole = 2 split into `12.5`. Zero comes out as `0.0`, and negative zero keeps its sign.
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
    // For 0.0015 the exponent is -3, so two zeros go between the point and the digits `15`.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string describe_json_value(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Signed and unsigned integers are read through their own types, so values above the int64
    // maximum print correctly.
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_display(value.get<double>()) + "`";
    case json::value_t::string:
      // The text is quoted as JSON; bytes that are not UTF-8 are replaced, not thrown on.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
    case json::value_t::binary:
      return "sequence";
    case json::value_t::object:
      return "map";
  }
  return "null";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
  text.append(expected);
  return text;
}

}  // namespace util
