#include "commands/handle_invoke.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "commands/ipc_args.h"
#include "commands/open_data_sync.h"
#include "update/desktop_update.h"

namespace zorvik::commands {

namespace {

constexpr std::string_view OPEN_DATA_SYNC = "open_data_sync";
constexpr std::string_view DESKTOP_UPDATE = "desktop_update";
static_assert(OPEN_DATA_SYNC.size() == 14 && DESKTOP_UPDATE.size() == 14);

void answer_open_data_sync(platform::Invocation&& call) {
  const auto platform_arg = ipc_arg_string(call.message, OPEN_DATA_SYNC, "platform");
  if (!platform_arg) {
    call.responder->reject(nlohmann::json(platform_arg.error()));
    return;
  }
  auto answer = open_data_sync(call.app, platform_arg.value());
  if (answer) {
    call.responder->resolve(nlohmann::json(std::move(answer).value()));
  } else {
    call.responder->reject(nlohmann::json(std::move(answer).error()));
  }
}

}  // namespace

bool handle_invoke_with(platform::Invocation&& call, const DesktopUpdateBody& update_body) {
  const std::string_view name = call.message.command;
  // Both names are 14 bytes long, so one length test turns most others away.
  if (name.size() != OPEN_DATA_SYNC.size()) return false;
  if (name == OPEN_DATA_SYNC) {
    answer_open_data_sync(std::move(call));
    return true;
  }
  if (name == DESKTOP_UPDATE) {
    spawn_desktop_update_command(std::move(call), update_body);
    return true;
  }
  return false;
}

bool handle_invoke(platform::Invocation&& call) {
  return handle_invoke_with(std::move(call), update::desktop_update);
}

}  // namespace zorvik::commands
