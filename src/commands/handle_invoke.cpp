/*
 * Picks the runner for a page's call by exact command name. The open_data_sync branch answers
 * before handle_invoke returns, whereas desktop_update is handed to DesktopUpdateRuns and may be
 * answered later from a run's thread.
 */
#include "commands/handle_invoke.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "commands/open_data_sync.h"
#include "util/command_args.h"

namespace zorvik::commands {

namespace {

constexpr std::string_view OPEN_DATA_SYNC = "open_data_sync";
constexpr std::string_view DESKTOP_UPDATE = "desktop_update";

void answer_open_data_sync(platform::Invocation&& call) {
  const auto platform_arg = util::read_string_arg(call.message.args, OPEN_DATA_SYNC, "platform");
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

bool handle_invoke(platform::Invocation&& call, DesktopUpdateRuns& update_runs) {
  // The name may view text that the call owns, so it must not be read once a branch has moved the
  // call away.
  const std::string_view name = call.message.command;
  if (name == OPEN_DATA_SYNC) {
    answer_open_data_sync(std::move(call));
    return true;
  }
  if (name == DESKTOP_UPDATE) {
    update_runs.start(std::move(call));
    return true;
  }
  // Nothing has been moved out of the call on this path, so the caller still holds it whole,
  // responder included.
  return false;
}

platform::CommandHandler make_command_handler(DesktopUpdateBody update_body) {
  // Shared so that copies of the handler count their runs against the same slots.
  auto runs = std::make_shared<DesktopUpdateRuns>(std::move(update_body));
  return [runs](platform::Invocation&& call) { return handle_invoke(std::move(call), *runs); };
}

}  // namespace zorvik::commands
