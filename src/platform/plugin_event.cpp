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
#include "util/command_args.h"

namespace platform {
namespace {

// The argument's value, or nothing after the call was rejected with the reader's text.
template <typename T>
std::optional<T> argument(util::Result<T> read, Responder& responder) {
  if (!read) {
    responder.reject(std::move(read).error());
    return std::nullopt;
  }
  return std::move(read).value();
}

void listen(AppCore& core, WindowId id, std::uint64_t document, const ArgsBody& args,
            Responder& responder) {
  const auto event = argument(util::read_string_arg(args, "listen", "event"), responder);
  if (!event) return;
  const auto handler = argument(util::read_unsigned_arg(args, "listen", "handler"), responder);
  if (!handler) return;
  if (event->empty()) {
    responder.reject(util::invalid_args("event", "listen", "the event name is empty"));
    return;
  }
  core.event_registry().listen(id, document, *event, *handler);
  responder.resolve(*handler);
}

void unlisten(AppCore& core, WindowId id, std::uint64_t document, const ArgsBody& args,
              Responder& responder) {
  const auto event = argument(util::read_string_arg(args, "unlisten", "event"), responder);
  if (!event) return;
  const auto handler = argument(util::read_unsigned_arg(args, "unlisten", "eventId"), responder);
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
