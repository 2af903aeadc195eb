#pragma once

#include <functional>
#include <string>

#include "platform/app.h"
#include "util/result.h"
#include "util/sleep.h"
#include "util/thread.h"

namespace zorvik::shell {

// What the setup hook starts, replaceable so tests can watch and stop the threads.
struct SetupSeams {
  // Starts the hook's two threads, and at start-up the context thread too.
  util::ThreadStart start_thread = util::start_thread;
  // The start-up update thread's body.
  std::function<void(platform::AppHandle)> update_check;
  // The watcher's sleep between passes.
  util::Sleep sleep = util::system_sleep;
};

// The options of the hidden main window on START_URL (already parsed and serialized).
platform::WindowOptions main_window_options(std::string url);

// The setup hook: builds "main" hidden, then starts the update thread and the
// watcher thread, in this order, detached, unnamed, with STANDARD_THREAD_STACK_SIZE
// whatever the process's default. A window build error is returned unchanged; an
// unparsable start address or a thread that cannot start ends the process (101).
util::Result<void> setup_main_window(platform::AppHandle app, std::string start_url,
                                     const SetupSeams& seams);

platform::SetupHook make_setup_hook(std::string start_url, SetupSeams seams);

// The start-up update thread's outermost frame: runs the check; whatever escapes
// it is reported and ends this thread only.
void update_check_thread(platform::AppHandle app,
                         const std::function<void(platform::AppHandle)>& update_check) noexcept;

}  // namespace zorvik::shell
