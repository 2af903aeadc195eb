#pragma once

#include <string>

#include "platform/app.h"
#include "util/sleep.h"

namespace zorvik::shell {

// One look-up of the main window's address, after the pass's sleep. Sends the
// look's six requests when the path is non-empty and differs from last_path.
void watch_pass(const platform::WindowHandle& window, std::string& last_path);

// Polls for the life of the process; returns only by an exception.
[[noreturn]] void watch_window_mode(platform::WindowHandle window, const util::Sleep& sleep);

// The watcher thread's body: whatever escapes the watcher is reported and ends
// the thread only.
void window_mode_watcher_thread(platform::WindowHandle window, util::Sleep sleep) noexcept;

}  // namespace zorvik::shell
