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
  fill(script, at, "{{ANSWER_EVENT}}", js_string(ANSWER_EVENT));
  return script;
}

std::string make_channel_script(std::string_view invoke_key, std::string_view transport) {
  std::string script = generated::BRIDGE_CHANNEL_TEMPLATE;
  std::size_t at = fill(script, 0, "{{INVOKE_KEY}}", js_string(invoke_key));
  at = fill(script, at, "{{TRANSPORT}}", transport);
  at = fill(script, at, "{{MAX_IN_FLIGHT}}", std::to_string(MAX_CALLS_IN_FLIGHT));
  at = fill(script, at, "{{OFFER_EVENT}}", js_string(OFFER_EVENT));
  at = fill(script, at, "{{READY_EVENT}}", js_string(READY_EVENT));
  at = fill(script, at, "{{CALL_EVENT}}", js_string(CALL_EVENT));
  fill(script, at, "{{ANSWER_EVENT}}", js_string(ANSWER_EVENT));
  return script;
}

std::string make_event_call(std::string_view event, const std::vector<std::uint64_t>& handlers,
                            std::string_view payload_json) {
  std::string call = "a.__deliver(" + js_string(event) + ",[";
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (i != 0) call += ',';
    call += std::to_string(handlers[i]);
  }
  call += "],";
  call += payload_json;
  call += ");";
  return call;
}

std::string make_event_script(std::string_view api_name, std::string_view calls) {
  std::string script = "(function(a){if(a&&a.__deliver){";
  script += calls;
  script += "}})(window[" + js_string(api_name) + "]);";
  return script;
}

std::string Backend::bridge_transport_script() const {
  return std::string("(function(){var h=window.webkit.messageHandlers[") +
         js_string(BRIDGE_MESSAGE_HANDLER) +
         "];var p=h.postMessage;var apply=Reflect.apply;"
         "return function(body){return apply(p,h,[body]);};})()";
}

}  // namespace platform
