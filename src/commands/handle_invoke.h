#pragma once

// The program's command handler: routes the pages' calls of open_data_sync and
// desktop_update. The platform has checked the invoke key and the access table.

#include "commands/desktop_update_command.h"
#include "platform/app.h"

namespace zorvik::commands {

// True when the call was taken (answered, or handed to a thread that answers it);
// false leaves the answer to the platform ("Command ... not found").
bool handle_invoke(platform::Invocation&& call);

// The same with another update body (tests hold or script the update action).
bool handle_invoke_with(platform::Invocation&& call, const DesktopUpdateBody& update_body);

}  // namespace zorvik::commands
