/*
 * Extracts typed arguments from a call's body. find_arg locates the value, then each reader checks
 * its JSON type and copies it out without coercion. Every failure is worded through invalid_args,
 * so all share one frame naming the key and the command.
 */
#include "util/command_args.h"

#include "util/json_value_text.h"

namespace util {
namespace {

// The argument's value inside an object body, or the rejection text.
Result<const nlohmann::json*> find_arg(const ArgsBody& args, std::string_view command,
                                       std::string_view key) {
  const auto* body = std::get_if<nlohmann::json>(&args);
  if (body == nullptr) {
    std::string reason = "command ";
    reason.append(command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return err(invalid_args(key, command, reason));
  }
  // A JSON body that is not an object, such as an array or null, is reported as a missing key.
  const auto member = body->is_object() ? body->find(key) : body->end();
  if (!body->is_object() || member == body->end()) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return err(invalid_args(key, command, reason));
  }
  // The pointer refers into `args`, so it is good only while that body lives unchanged.
  return &*member;
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

Result<std::string> read_string_arg(const ArgsBody& args, std::string_view command,
                                    std::string_view key) {
  auto found = find_arg(args, command, key);
  if (!found) return err(std::move(found).error());
  const nlohmann::json& value = **found;
  if (!value.is_string()) return err(invalid_args(key, command, invalid_type(value, "a string")));
  return value.get<std::string>();
}

Result<std::uint64_t> read_unsigned_arg(const ArgsBody& args, std::string_view command,
                                        std::string_view key) {
  auto found = find_arg(args, command, key);
  if (!found) return err(std::move(found).error());
  const nlohmann::json& value = **found;
  // Refuses negative numbers and floats, even 5.0. It tests the stored kind, not the value: a json
  // built in C++ from a signed int 5 is refused too, whereas parsed text `5` is stored as
  // unsigned.
  if (!value.is_number_unsigned()) {
    return err(invalid_args(key, command, invalid_type(value, "an unsigned integer")));
  }
  return value.get<std::uint64_t>();
}

}  // namespace util
