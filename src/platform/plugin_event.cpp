// The "event" family of the platform's "plugin:" commands: a page registers and
// removes its listeners here, so the access table applies to listening as well.
// A listener belongs to the calling document and ends with it.
// listen   {"event": name, "handler": id}   -> id
// unlisten {"event": name, "eventId": id}   -> null

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app_core.h"
#include "platform/bridge.h"
#include "util/command_args.h"

namespace platform {
namespace {

struct EventArgs {
  std::string event;
  std::uint64_t handler = 0;
};

// The event's name and the handler's id (under `handler_key`), or nothing after
// the call was rejected with the reader's text.
std::optional<EventArgs> read_event_args(const ArgsBody& args, std::string_view command,
                                         std::string_view handler_key, Responder& responder) {
  auto event = util::read_string_arg(args, command, "event");
  if (!event) {
    responder.reject(std::move(event).error());
    return std::nullopt;
  }
  auto handler = util::read_unsigned_arg(args, command, handler_key);
  if (!handler) {
    responder.reject(std::move(handler).error());
    return std::nullopt;
  }
  return EventArgs{std::move(event).value(), handler.value()};
}

void listen(AppCore& core, WindowId id, std::uint64_t document, const ArgsBody& args,
            Responder& responder) {
  const auto call = read_event_args(args, "listen", "handler", responder);
  if (!call) return;
  if (call->event.empty()) {
    responder.reject(util::invalid_args("event", "listen", "the event name is empty"));
    return;
  }
  if (call->event.size() > MAX_EVENT_NAME_BYTES) {
    responder.reject(util::invalid_args(
        "event", "listen",
        "the event name is longer than " + std::to_string(MAX_EVENT_NAME_BYTES) + " bytes"));
    return;
  }
  if (!core.event_registry().listen(id, document, call->event, call->handler)) {
    responder.reject("listen refused: a page may hold at most " +
                     std::to_string(MAX_LISTENERS_PER_DOCUMENT) + " listeners at once");
    return;
  }
  responder.resolve(call->handler);
}

void unlisten(AppCore& core, WindowId id, std::uint64_t document, const ArgsBody& args,
              Responder& responder) {
  const auto call = read_event_args(args, "unlisten", "eventId", responder);
  if (!call) return;
  core.event_registry().unlisten(id, document, call->event, call->handler);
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
