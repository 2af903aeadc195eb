#pragma once

// Reading a command's named arguments from a page call, with the texts the page
// receives when an argument cannot be read.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "util/result.h"

namespace zorvik::commands {

// The argument `key` of `command` as text. The error is the whole rejection text,
// "invalid args `{key}` for command `{command}`: {reason}".
util::Result<std::string> ipc_arg_string(const platform::InvokeMessage& message,
                                         std::string_view command, std::string_view key);

// What an argument of the wrong type was found to be, e.g. "integer `5`" or "map".
std::string describe_unexpected(const nlohmann::json& value);

// A double as the page's argument texts show it: the shortest digits that read back
// as the same value, always in plain notation, with ".0" when there is no point.
std::string float_display(double value);

}  // namespace zorvik::commands
