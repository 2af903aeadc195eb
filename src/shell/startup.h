#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/backend.h"
#include "shell/main_window.h"
#include "util/result.h"
#include "util/thread.h"

namespace zorvik::shell {

// Everything start-up reaches outside the shell. main() fills it with the real
// pieces; tests replace them.
struct StartupSeams {
  // Added to the builder first, in order.
  std::vector<platform::Plugin> plugins;
  // Runs on the context thread. An error is the generation's fatal failure.
  std::function<util::Result<platform::PlatformContext>()> generate_context;
  std::function<util::Result<std::unique_ptr<platform::Backend>>(const platform::PlatformContext&)>
      make_backend;
  std::function<std::unique_ptr<platform::AppState>()> make_state;
  platform::CommandHandler command_handler;
  // The setup hook's seams. Their thread start also starts the context thread: one
  // start serves every thread of start-up.
  SetupSeams setup;
};

// BASE_URL followed by WORKSPACE_PATH, joined as plain text.
std::string make_start_url(std::string_view base_url);

// Generates the context on a thread of its own, named CONTEXT_THREAD_NAME, with
// CONTEXT_THREAD_STACK_SIZE, and waits for it without time limit. A thread that
// cannot start or cannot be waited for, or a failed generation, ends the process
// (101).
platform::PlatformContext generate_context_on_thread(
    const util::ThreadStart& start_thread,
    const std::function<util::Result<platform::PlatformContext>()>& generate);

// The whole start-up and the event loop; ends the process with the loop's status,
// or with 101 after a fatal start-up failure.
[[noreturn]] void run_startup(StartupSeams seams, std::string start_url);

}  // namespace zorvik::shell
