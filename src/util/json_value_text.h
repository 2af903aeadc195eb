#pragma once

// How the answer texts name a JSON value that is not of the expected type: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence" or "map".

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace util {

std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <described value>, expected <expected>"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// A double as those texts show it: the shortest digits that read back as the same
// value, always in plain notation, with ".0" when there is no point.
std::string float_display(double value);

}  // namespace util
