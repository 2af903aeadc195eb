#include "shell/startup.h"

#include <cstdio>
#include <optional>

#include "shell/constants.h"
#include "util/fatal.h"

namespace zorvik::shell {

namespace {

using ContextGenerator = std::function<util::Result<platform::PlatformContext>()>;

constexpr std::string_view CONTEXT_THREAD_JOIN_MESSAGE = "failed to join on thread";

}  // namespace

std::string make_start_url(std::string_view base_url) {
  std::string url(base_url);
  url += WORKSPACE_PATH;
  return url;
}

platform::PlatformContext generate_context_on_thread(const util::ThreadStart& start_thread,
                                                     const ContextGenerator& generate) {
  // Written once by the context thread before it ends; read here after the join.
  // Empty after a failed generation.
  std::optional<platform::PlatformContext> slot;
  util::Result<util::Thread> thread = start_thread(
      [&generate, &slot] {
        util::run_outermost(CONTEXT_THREAD_NAME, [&] {
          util::Result<platform::PlatformContext> generated = generate();
          if (!generated) {
            util::write_fatal_report(CONTEXT_THREAD_NAME, generated.error());
            return;
          }
          slot = std::move(generated).value();
        });
      },
      util::ThreadOptions{.stack_size = CONTEXT_THREAD_STACK_SIZE,
                          .name = std::string(CONTEXT_THREAD_NAME)});
  if (!thread) {
    util::fatal_exit(std::string(CONTEXT_THREAD_START_MESSAGE) + ": " + thread.error());
  }
  // Until the wait has succeeded the thread may still write the slot.
  if (util::Result<void> joined = thread->join(); !joined) {
    util::fatal_exit(std::string(CONTEXT_THREAD_JOIN_MESSAGE) + ": " + joined.error());
  }
  if (!slot) {
    std::fwrite(CONTEXT_FAILURE_LINE.data(), 1, CONTEXT_FAILURE_LINE.size(), stderr);
    util::exit_process(util::FATAL_EXIT_STATUS);
  }
  return std::move(*slot);
}

namespace {

[[noreturn]] void start_and_run(StartupSeams seams, std::string start_url) {
  // The setup hook takes the seams over; the context thread, started after that,
  // comes from the same start.
  const util::ThreadStart start_thread = seams.setup.start_thread;
  platform::Builder builder;
  for (platform::Plugin& plugin : seams.plugins) builder.plugin(std::move(plugin));
  builder.state(seams.make_state())
      .command_handler(std::move(seams.command_handler))
      .setup(make_setup_hook(std::move(start_url), std::move(seams.setup)));

  platform::PlatformContext context =
      generate_context_on_thread(start_thread, seams.generate_context);

  util::Result<std::unique_ptr<platform::Backend>> backend = seams.make_backend(context);
  if (!backend) {
    util::fatal_exit(std::string(START_FAILURE_MESSAGE) + ": " + backend.error());
  }
  util::Result<platform::Application> app =
      builder.build(std::move(context), std::move(backend).value());
  if (!app) {
    util::fatal_exit(std::string(START_FAILURE_MESSAGE) + ": " + app.error());
  }
  const int status = app->run();
  util::exit_process(status);
}

}  // namespace

void run_startup(StartupSeams seams, std::string start_url) {
  // The main thread's outermost frame: whatever escapes start-up is fatal. A
  // refused allocation never gets here: it ends the process where it happens.
  util::run_outermost(util::MAIN_THREAD,
                      [&] { start_and_run(std::move(seams), std::move(start_url)); });
  util::exit_process(util::FATAL_EXIT_STATUS);
}

}  // namespace zorvik::shell
