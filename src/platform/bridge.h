#pragma once

// The native side of the command bridge: reads one page message (bridge_message.h),
// checks the invoke key, runs the access check and routes the call. Runs on the
// event-loop thread.
//
// Answer: {"call":<n>,"ok":true,"value":...} or {"call":<n>,"error":...,"ok":false}, for
// the call the message numbered, at most once.
// A message without the token of the document on show (from a document that has
// gone, or from none), or without the run's key, is dropped unanswered, with a
// rate-limited line on stderr.

#include <functional>
#include <string>

#include "platform/app.h"
#include "platform/backend.h"

namespace platform {

class AppCore;

void handle_bridge_message(AppCore& core, WindowId id, BridgeMessage message,
                           std::function<void(std::string answer)> reply);

// The platform's own "plugin:" families. Returns false for an unknown family.
// `document` is the calling document's number.
bool route_plugin_call(AppCore& core, WindowId id, std::uint64_t document, std::string_view family,
                       std::string_view command, const ArgsBody& args, Responder& responder);

}  // namespace platform
