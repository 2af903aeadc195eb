#pragma once

// The program's command handler: routes the pages' calls of open_data_sync and
// desktop_update. The platform has checked the invoke key and the access table.

#include "commands/desktop_update_command.h"
#include "platform/app.h"

namespace zorvik::commands {

// True when the call was taken (answered, or handed to a thread that answers it);
// false leaves the answer to the platform ("Command ... not found").
bool handle_invoke(platform::Invocation&& call, DesktopUpdateRuns& update_runs);

// The handler the application is built with. The update action comes from main,
// so that this layer never names the update subsystem; the handler owns the runs.
platform::CommandHandler make_command_handler(DesktopUpdateBody update_body);

}  // namespace zorvik::commands
