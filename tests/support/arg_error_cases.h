#pragma once

// The one table of argument failures and their texts, for any command that reads a
// text argument: the argument reader's own test and every command test use it.

#include <cctype>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/command_args.h"

namespace test_support {

struct ArgErrorCase {
  util::ArgsBody args;
  std::string text;  // the whole rejection text
};

inline std::vector<ArgErrorCase> argument_error_cases(const std::string& command,
                                                      const std::string& key) {
  using nlohmann::json;
  const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
  const std::string missing = prefix + "command " + command + " missing required key " + key;
  const std::string bytes = prefix + "command " + command + " expected a value for key " + key +
                            " but the IPC call used a bytes payload";
  const auto invalid = [&](const std::string& found) {
    return prefix + "invalid type: " + found + ", expected a string";
  };
  // Parsed from text, so that numbers keep the exact form a page would send.
  const auto member = [&](const std::string& value) {
    return json::parse("{\"" + key + "\":" + value + "}");
  };
  std::string capitalised = key;
  capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  return {
      {json::object(), missing},
      {json{{capitalised, "x"}}, missing},
      {json{{key + " ", "x"}}, missing},
      {json(nullptr), missing},
      {json::array({"x"}), missing},
      {json("x"), missing},
      {json(5), missing},
      {std::vector<std::uint8_t>{}, bytes},
      {std::vector<std::uint8_t>{'{', '}'}, bytes},
      {member("null"), invalid("null")},
      {member("true"), invalid("boolean `true`")},
      {member("false"), invalid("boolean `false`")},
      {member("5"), invalid("integer `5`")},
      {member("-5"), invalid("integer `-5`")},
      {member("18446744073709551615"), invalid("integer `18446744073709551615`")},
      {member("-9223372036854775808"), invalid("integer `-9223372036854775808`")},
      {member("1.5"), invalid("floating point `1.5`")},
      {member("5.0"), invalid("floating point `5.0`")},
      {member("1e2"), invalid("floating point `100.0`")},
      {member("18446744073709551616"), invalid("floating point `18446744073709552000.0`")},
      {member("[]"), invalid("sequence")},
      {member("[\"x\"]"), invalid("sequence")},
      {member("{}"), invalid("map")},
      {member("{\"" + key + "\":\"x\"}"), invalid("map")},
  };
}

}  // namespace test_support
