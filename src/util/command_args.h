#pragma once

// Reading a page call's named arguments, with the texts the page is rejected with
// when one cannot be read. The body of a call is a JSON value (normally an object
// of named arguments) or raw bytes.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace util {

using ArgsBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The argument `key` of `command`. The error is the whole rejection text: the
// argument template around "command {command} missing required key {key}", the
// bytes-payload reason, or "invalid type: {found}, expected a string" (resp. "an
// unsigned integer").
Result<std::string> read_string_arg(const ArgsBody& args, std::string_view command,
                                    std::string_view key);
Result<std::uint64_t> read_unsigned_arg(const ArgsBody& args, std::string_view command,
                                        std::string_view key);

}  // namespace util
