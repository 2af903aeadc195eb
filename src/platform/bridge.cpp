#include "platform/bridge.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "platform/app_core.h"
#include "platform/invoke_key.h"
#include "platform/origin.h"
#include "platform/responder.h"
#include "util/base64.h"

namespace platform {
namespace {

using nlohmann::json;

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

void note_dropped() {
  // Never name the key: neither ours nor the one the page sent.
  std::fputs("[bridge] dropped a page call without the run's invoke key\n", stderr);
  std::fflush(stderr);
}

// The key of a message whose JSON we cannot read, when the text begins the way the
// page-side bridge writes it: {"key":"<64 hex digits>"
std::optional<std::string_view> leading_key(std::string_view body) {
  constexpr std::string_view head = "{\"key\":\"";
  if (body.substr(0, head.size()) != head) return std::nullopt;
  const std::string_view rest = body.substr(head.size());
  if (rest.size() <= INVOKE_KEY_HEX_LENGTH || rest[INVOKE_KEY_HEX_LENGTH] != '"')
    return std::nullopt;
  return rest.substr(0, INVOKE_KEY_HEX_LENGTH);
}

// The answer handle for one call: answers travel back on the loop thread.
std::shared_ptr<BridgeResponder> make_responder(AppCore& core,
                                                std::function<void(std::string)> reply) {
  std::weak_ptr<AppCore> weak = core.weak_from_this();
  return std::make_shared<BridgeResponder>(
      [weak = std::move(weak), reply = std::move(reply)](std::string answer) {
        const auto owner = weak.lock();
        if (!owner) return;
        if (owner->on_loop_thread()) {
          reply(std::move(answer));
          return;
        }
        owner->post([reply, answer = std::move(answer)] { reply(answer); });
      });
}

std::string invalid(std::string_view why) { return "invalid bridge message: " + std::string(why); }

}  // namespace

void handle_bridge_message(AppCore& core, WindowId id, std::string page_url, std::string body,
                           std::function<void(std::string answer)> reply) {
  const auto window = core.find_id(id);
  if (!window) return;  // the page's window is gone; nobody is left to answer
  auto responder = make_responder(core, std::move(reply));

  // 1. The invoke key, before anything else is trusted.
  json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    const auto key = leading_key(body);
    if (!key || !invoke_key_matches(core.invoke_key(), *key)) return note_dropped();
    responder->reject(invalid("not a JSON text"));
    return;
  }
  if (!message.is_object()) return note_dropped();
  const auto key = message.find("key");
  if (key == message.end() || !key->is_string() ||
      !invoke_key_matches(core.invoke_key(), key->get_ref<const std::string&>()))
    return note_dropped();

  // 2. The rest of the message.
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    responder->reject(invalid("`cmd` must be a string"));
    return;
  }
  const std::string command = cmd->get<std::string>();
  const auto args = message.find("args");
  const auto bytes = message.find("bytes");
  ArgsBody body_args = json::object();
  if (args != message.end() && bytes != message.end()) {
    responder->reject(invalid("`args` and `bytes` exclude each other"));
    return;
  }
  if (bytes != message.end()) {
    if (!bytes->is_string()) {
      responder->reject(invalid("`bytes` must be a base64 string"));
      return;
    }
    auto decoded = util::base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded) {
      responder->reject(invalid("`bytes` must be a base64 string"));
      return;
    }
    body_args = std::move(decoded).value();
  } else if (args != message.end()) {
    body_args = std::move(*args);
  }
  message = json();  // the key's copy goes now

  // 3. The access check.
  const CallOrigin origin = classify_origin(std::move(page_url));
  const bool plugin = command.rfind(PLUGIN_PREFIX, 0) == 0;
  const auto& authority = core.context().authority;
  std::vector<std::size_t> grants;
  const bool exempt =
      command == CHANNEL_FETCH_KEY || (!plugin && origin.local && !authority->has_app_manifest());
  if (!exempt) {
    grants =
        authority->matching_grants(AccessRequest{command, window->label, window->label, origin});
    if (grants.empty()) {
      responder->reject("Command " + command + " not allowed by ACL");
      return;
    }
  }

  // 4. Routing.
  try {
    if (plugin) {
      const std::string_view rest = std::string_view(command).substr(PLUGIN_PREFIX.size());
      const auto bar = rest.find('|');
      const std::string_view family = rest.substr(0, bar);
      const std::string_view name = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
      if (!route_plugin_call(core, id, family, name, body_args, *responder))
        responder->reject("plugin " + std::string(family) + " not found");
      return;
    }
    const CommandHandler& handler = core.handler();
    AppHandle app(core.shared_from_this());
    Invocation call{app, WindowHandle(app, id, window->label),
                    InvokeMessage{window->label, window->label, command, std::move(body_args)},
                    responder, std::move(grants)};
    const bool handled = handler && handler(std::move(call));
    if (!handled) responder->reject("Command " + command + " not found");
  } catch (const std::exception& e) {
    responder->reject("command " + command + " failed: " + e.what());
  } catch (...) {
    responder->reject("command " + command + " failed");
  }
}

}  // namespace platform
