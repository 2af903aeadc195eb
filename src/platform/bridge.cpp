#include "platform/bridge.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "platform/app_core.h"
#include "platform/bridge_message.h"
#include "platform/responder.h"

namespace platform {
namespace {

using nlohmann::json;

constexpr std::string_view PLUGIN_PREFIX = "plugin:";
// The channel-data fetch command is never refused by the access check.
constexpr std::string_view CHANNEL_FETCH_KEY = "plugin:__channel_fetch__|fetch";

// Never name the key or a token: neither ours nor the ones the page sent.
constexpr char WITHOUT_KEY[] = "[bridge] dropped a page call without the run's invoke key";
constexpr char NOT_SHOWN[] = "[bridge] dropped a page call not made by the document on show";

// The answer handle for one call: answers travel back on the loop thread, from
// any thread, and a handle released unanswered answers too. Once the loop has
// ended, or the application is gone, an answer has no page to go to and is dropped.
std::shared_ptr<BridgeResponder> make_responder(AppCore& core, const MessageHead& head,
                                                std::function<void(std::string)> reply) {
  std::weak_ptr<AppCore> weak = core.weak_from_this();
  return std::make_shared<BridgeResponder>(
      head.command, head.call,
      [weak = std::move(weak), reply = std::move(reply)](std::string answer) {
        const auto owner = weak.lock();
        if (!owner) return;
        owner->run_on_loop([reply, answer = std::move(answer)] { reply(answer); });
      });
}

}  // namespace

void handle_bridge_message(AppCore& core, WindowId id, BridgeMessage message,
                           std::function<void(std::string answer)> reply) {
  const auto window = core.find_id(id);
  if (!window) return;  // the page's window is gone; nobody is left to answer
  if (is_channel_request(message.text, core.invoke_key())) {
    core.open_channel(id);
    return;
  }

  // 1. The document's token and the invoke key, each from its fixed place, before
  // anything else is read: the call is judged as the document that made it, and only
  // while that document is on show.
  HeadReading head =
      read_message_head(message.text, message.complete, core.document_token(id), core.invoke_key());
  if (std::holds_alternative<NotFromTheDocumentShown>(head)) {
    core.diagnostics().note(NOT_SHOWN, NOT_SHOWN);
    return;
  }
  if (std::holds_alternative<WithoutKey>(head)) {
    core.diagnostics().note(WITHOUT_KEY, WITHOUT_KEY);
    return;
  }
  if (const auto* bad = std::get_if<BadMessage>(&head)) {
    reply(answer_text(bad->call, false, bad->text));
    return;
  }
  const MessageHead& call_head = std::get<MessageHead>(head);
  const std::string& command = call_head.command;
  auto responder = make_responder(core, call_head, std::move(reply));

  // 2. The access check, on the command alone: a refused page costs no more. The
  // origin is the calling document's own, fixed when it committed.
  const CallOrigin& origin = core.document_origin(id);
  const bool plugin = command.rfind(PLUGIN_PREFIX, 0) == 0;
  if (command != CHANNEL_FETCH_KEY &&
      core.context()
          .authority->matching_grants(AccessRequest{command, window->label, window->label, origin})
          .empty()) {
    responder->reject("Command " + command + " not allowed by ACL");
    return;
  }

  // 3. The body, bounded before it is parsed.
  if (!message.complete || message.text.size() > MAX_BRIDGE_MESSAGE_BYTES) {
    responder->reject(too_large_text());
    return;
  }
  auto body = read_message_body(message.text, call_head);
  message.text = std::string();  // the key's copy goes now
  if (const auto* bad = std::get_if<BadMessage>(&body)) {
    responder->reject(bad->text);
    return;
  }
  ArgsBody args = std::move(std::get<ArgsBody>(body));

  // 4. Routing.
  try {
    if (plugin) {
      const std::string_view rest = std::string_view(command).substr(PLUGIN_PREFIX.size());
      const auto bar = rest.find('|');
      const std::string_view family = rest.substr(0, bar);
      const std::string_view name = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
      if (!route_plugin_call(core, id, core.current_document(id), family, name, args, *responder))
        responder->reject("plugin " + std::string(family) + " not found");
      return;
    }
    const CommandHandler& handler = core.handler();
    AppHandle app(core.shared_from_this());
    Invocation call{app, WindowHandle(app, id, window->label),
                    InvokeMessage{window->label, window->label, command, std::move(args)},
                    responder};
    const bool handled = handler && handler(std::move(call));
    if (!handled) responder->reject("Command " + command + " not found");
  } catch (const std::exception& e) {
    responder->reject("command " + command + " failed: " + e.what());
  } catch (...) {
    responder->reject("command " + command + " failed");
  }
}

}  // namespace platform
