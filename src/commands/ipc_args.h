#pragma once

// The dispatcher's reader of a command's named arguments.

#include <string>
#include <string_view>

#include "platform/app.h"
#include "util/result.h"

namespace zorvik::commands {

// The argument `key` of `command` as text. The error is the whole rejection text,
// "invalid args `{key}` for command `{command}`: {reason}" (util/command_args.h).
util::Result<std::string> ipc_arg_string(const platform::InvokeMessage& message,
                                         std::string_view command, std::string_view key);

}  // namespace zorvik::commands
