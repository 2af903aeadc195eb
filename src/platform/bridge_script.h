#pragma once

// Builds the bridge's two page scripts for one run: the page API in the page's own
// world, and its channel to the engine in the bridge's world (BRIDGE_WORLD).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The calls one document may have waiting at the native side at once; later ones
// wait in the page's own process, in order, until an answer frees a place. So a
// document's flood puts at most this many messages (each at most
// MAX_BRIDGE_MESSAGE_BYTES) ahead of other windows' calls on the loop, whatever its
// rate. Queued rather than refused, so that a page's burst (its start-up calls, or
// many listens) never turns into failures it would not meet one call at a time; the
// queue costs only the page's own memory. Sixteen leaves room beside the few
// long-running calls a program's commands keep open per window, so queued calls
// keep moving.
inline constexpr std::size_t MAX_CALLS_IN_FLIGHT = 16;

// The script defines window[api_name] with invoke() and listen(). It holds no key
// and no token: it reaches the engine only through the channel script.
std::string make_bridge_script(std::string_view api_name);

// The script of the bridge's own world: takes the page API's private event target,
// adds the document's token and the invoke key to each call dispatched on it and
// posts it through `transport` (the backend's bridge_transport_script()), at most
// MAX_CALLS_IN_FLIGHT at once, and dispatches each answer and each batch of events
// back on the target. Calls wait until the document has its token (make_open_script).
std::string make_channel_script(std::string_view invoke_key, std::string_view transport);

// The script, for the bridge's world of the document that has just begun, that gives
// the document its token, whether or not its channel script has run yet.
std::string make_open_script(std::string_view token);

// Adds one event to a batch for make_event_script: the page's handlers whose listen
// was granted, and the payload's JSON text. `batch` starts empty.
void add_event_entry(std::string& batch, std::string_view event,
                     const std::vector<std::uint64_t>& handlers, std::string_view payload_json);

// The script, for the bridge's world, that hands a batch of events, in order, to the
// document whose token is `token`, and to no other document.
std::string make_event_script(std::string_view token, std::string_view batch);

}  // namespace platform
