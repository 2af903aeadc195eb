#pragma once

// Runs a page's desktop_update call on a detached thread of its own and answers it
// there when the update action ends.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app.h"
#include "util/result.h"

namespace zorvik::commands {

// The update action itself; normally update::desktop_update.
using DesktopUpdateBody =
    std::function<util::Result<nlohmann::json>(platform::AppHandle app, std::string action)>;

// Reads "action", runs the body and answers the call, all on the calling thread.
void run_desktop_update_command(platform::Invocation call, const DesktopUpdateBody& body);

// Starts run_desktop_update_command on a detached thread and returns at once.
void spawn_desktop_update_command(platform::Invocation&& call, DesktopUpdateBody body);

}  // namespace zorvik::commands
