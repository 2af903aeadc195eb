#pragma once

// The native side of the command bridge: reads one page message, checks the invoke
// key, runs the access check and routes the call. Runs on the event-loop thread.
//
// Message: {"key": hex, "cmd": string, "args": JSON} or {"key", "cmd", "bytes": base64}.
// Answer:  {"ok":true,"value":...} or {"ok":false,"error":...}, at most once.
// A message without the run's key is dropped unanswered, with one line on stderr.

#include <functional>
#include <string>

#include "platform/app.h"

namespace platform {

class AppCore;

void handle_bridge_message(AppCore& core, WindowId id, std::string page_url, std::string body,
                           std::function<void(std::string answer)> reply);

// The platform's own "plugin:" families. Returns false for an unknown family.
bool route_plugin_call(AppCore& core, WindowId id, std::string_view family,
                       std::string_view command, const ArgsBody& args, Responder& responder);

}  // namespace platform
