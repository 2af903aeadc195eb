#include "platform/bridge_script.h"

#include <nlohmann/json.hpp>

#include "platform/backend.h"
#include "platform/bridge_script_js.h"

namespace platform {
namespace {

// The two scripts meet through these events on the window at document start, then
// speak through the other two on the page API's private target.
constexpr char OFFER_EVENT[] = "platform-bridge-offer";
constexpr char READY_EVENT[] = "platform-bridge-ready";
constexpr char CALL_EVENT[] = "platform-bridge-call";
constexpr char ANSWER_EVENT[] = "platform-bridge-answer";
constexpr char EVENTS_EVENT[] = "platform-bridge-events";
// Globals of the bridge's world: the channel's way in for the platform's scripts, and
// where a token that comes before the channel script has run waits for it.
constexpr char DOOR_NAME[] = "platformBridgeChannel";
constexpr char EARLY_TOKEN_NAME[] = "platformBridgeEarlyToken";

// A JavaScript string literal: JSON text, ASCII-only so U+2028/U+2029 stay escaped.
std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Replaces the first `hole` at or after `from`; returns where the search may go on,
// so that text put in by one hole is never read as another. The holes are filled in
// the order they appear in the script.
std::size_t fill(std::string& text, std::size_t from, std::string_view hole,
                 std::string_view value) {
  const auto at = text.find(hole, from);
  if (at == std::string::npos) return from;
  text.replace(at, hole.size(), value);
  return at + value.size();
}

}  // namespace

std::string make_bridge_script(std::string_view api_name) {
  std::string script = generated::BRIDGE_SCRIPT_TEMPLATE;
  std::size_t at = fill(script, 0, "{{API_NAME}}", js_string(api_name));
  at = fill(script, at, "{{OFFER_EVENT}}", js_string(OFFER_EVENT));
  at = fill(script, at, "{{READY_EVENT}}", js_string(READY_EVENT));
  at = fill(script, at, "{{CALL_EVENT}}", js_string(CALL_EVENT));
  at = fill(script, at, "{{ANSWER_EVENT}}", js_string(ANSWER_EVENT));
  fill(script, at, "{{EVENTS_EVENT}}", js_string(EVENTS_EVENT));
  return script;
}

std::string make_channel_script(std::string_view invoke_key, std::string_view transport) {
  std::string script = generated::BRIDGE_CHANNEL_TEMPLATE;
  std::size_t at = fill(script, 0, "{{DOOR_NAME}}", js_string(DOOR_NAME));
  at = fill(script, at, "{{EARLY_TOKEN_NAME}}", js_string(EARLY_TOKEN_NAME));
  at = fill(script, at, "{{INVOKE_KEY}}", js_string(invoke_key));
  at = fill(script, at, "{{TRANSPORT}}", transport);
  at = fill(script, at, "{{MAX_IN_FLIGHT}}", std::to_string(MAX_CALLS_IN_FLIGHT));
  at = fill(script, at, "{{OFFER_EVENT}}", js_string(OFFER_EVENT));
  at = fill(script, at, "{{READY_EVENT}}", js_string(READY_EVENT));
  at = fill(script, at, "{{CALL_EVENT}}", js_string(CALL_EVENT));
  at = fill(script, at, "{{ANSWER_EVENT}}", js_string(ANSWER_EVENT));
  fill(script, at, "{{EVENTS_EVENT}}", js_string(EVENTS_EVENT));
  return script;
}

std::string make_open_script(std::string_view token) {
  return std::string("(function(d,t){if(d)d.open(t);else self[") + js_string(EARLY_TOKEN_NAME) +
         "]=t;})(self[" + js_string(DOOR_NAME) + "]," + js_string(token) + ");";
}

void add_event_entry(std::string& batch, std::string_view event,
                     const std::vector<std::uint64_t>& handlers, std::string_view payload_json) {
  batch += batch.empty() ? "[[" : ",[";
  batch += js_string(event);
  batch += ",[";
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (i != 0) batch += ',';
    batch += std::to_string(handlers[i]);
  }
  batch += "],";
  batch += payload_json;
  batch += ']';
}

std::string make_event_script(std::string_view token, std::string_view batch) {
  std::string script = "(function(d){if(d)d.deliver(";
  script += js_string(token);
  // The batch, which is ASCII JSON, as a single-quoted string literal: a download
  // reports thousands of events, and each batch is written here on the loop thread, so
  // only the two characters that need it are escaped.
  script.reserve(script.size() + batch.size() + batch.size() / 8 + 64);
  script += ",'";
  for (const char c : batch) {
    if (c == '\\' || c == '\'') script += '\\';
    script += c;
  }
  script += "]');})(self[";
  script += js_string(DOOR_NAME);
  script += "]);";
  return script;
}

std::string Backend::bridge_transport_script() const {
  return std::string("(function(){var h=window.webkit.messageHandlers[") +
         js_string(BRIDGE_MESSAGE_HANDLER) + "];return h.postMessage.bind(h);})()";
}

}  // namespace platform
