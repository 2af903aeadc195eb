/*
 * Reads a named text argument from a page's message by passing its argument body to
 * util::read_string_arg.
 */
#include "commands/ipc_args.h"

#include "util/command_args.h"

namespace zorvik::commands {

util::Result<std::string> ipc_arg_string(const platform::InvokeMessage& message,
                                         std::string_view command, std::string_view key) {
  return util::read_string_arg(message.args, command, key);
}

}  // namespace zorvik::commands
