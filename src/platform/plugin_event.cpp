// The "event" family of the platform's "plugin:" commands: a page registers and
// removes its listeners here, so the access table applies to listening as well.
// A listener belongs to the calling document and ends with it.
// listen   {"event": name, "handler": id}   -> id
// unlisten {"event": name, "eventId": id}   -> null

#include <cstdint>
#include <optional>
#include <string>

#include "platform/app_core.h"
#include "platform/bridge.h"

namespace platform {
namespace {

using nlohmann::json;

std::string args_error(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// What was found instead of the expected type, in the bridge's usual words.
std::string found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', true, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// The named member of an object body, or the rejection text.
template <typename T>
std::optional<T> read_arg(const ArgsBody& args, std::string_view command, const char* key,
                          Responder& responder) {
  const auto* object = std::get_if<json>(&args);
  const char* expected = std::is_same_v<T, std::string> ? "a string" : "an unsigned integer";
  if (object == nullptr) {
    responder.reject(args_error(key, command,
                                "command " + std::string(command) + " expected a value for key " +
                                    key + " but the IPC call used a bytes payload"));
    return std::nullopt;
  }
  const auto it = object->is_object() ? object->find(key) : object->end();
  if (!object->is_object() || it == object->end()) {
    responder.reject(args_error(
        key, command, "command " + std::string(command) + " missing required key " + key));
    return std::nullopt;
  }
  const bool fits = std::is_same_v<T, std::string> ? it->is_string() : it->is_number_unsigned();
  if (!fits) {
    responder.reject(
        args_error(key, command, "invalid type: " + found(*it) + ", expected " + expected));
    return std::nullopt;
  }
  return it->template get<T>();
}

void listen(AppCore& core, WindowId id, std::uint64_t document, const ArgsBody& args,
            Responder& responder) {
  const auto event = read_arg<std::string>(args, "listen", "event", responder);
  if (!event) return;
  const auto handler = read_arg<std::uint64_t>(args, "listen", "handler", responder);
  if (!handler) return;
  if (event->empty()) {
    responder.reject(args_error("event", "listen", "the event name is empty"));
    return;
  }
  core.event_registry().listen(id, document, *event, *handler);
  responder.resolve(*handler);
}

void unlisten(AppCore& core, WindowId id, std::uint64_t document, const ArgsBody& args,
              Responder& responder) {
  const auto event = read_arg<std::string>(args, "unlisten", "event", responder);
  if (!event) return;
  const auto handler = read_arg<std::uint64_t>(args, "unlisten", "eventId", responder);
  if (!handler) return;
  core.event_registry().unlisten(id, document, *event, *handler);
  responder.resolve(nullptr);
}

}  // namespace

bool route_plugin_call(AppCore& core, WindowId id, std::uint64_t document, std::string_view family,
                       std::string_view command, const ArgsBody& args, Responder& responder) {
  if (family != "event") return false;
  if (command == "listen")
    listen(core, id, document, args, responder);
  else if (command == "unlisten")
    unlisten(core, id, document, args, responder);
  else
    responder.reject("Command " + std::string(command) + " not found");
  return true;
}

}  // namespace platform
