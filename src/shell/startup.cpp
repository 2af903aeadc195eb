#include "shell/startup.h"

#include <cstdio>
#include <optional>

#include "shell/constants.h"
#include "util/fatal.h"
#include "util/os_error.h"

namespace zorvik::shell {

namespace {

using ContextGenerator = std::function<util::Result<platform::PlatformContext>()>;

struct ContextThreadStart {
  const ContextGenerator* generate;
  // Written once by the context thread before it ends; read by main after the
  // join. Empty after a failed generation.
  std::optional<platform::PlatformContext>* slot;
};

void name_this_thread(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread name.
  const std::string os_name(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), os_name.c_str());
}

void* context_creation_thread(void* raw) {
  const std::unique_ptr<ContextThreadStart> start(static_cast<ContextThreadStart*>(raw));
  name_this_thread(CONTEXT_THREAD_NAME);
  util::run_outermost(CONTEXT_THREAD_NAME, [&] {
    util::Result<platform::PlatformContext> generated = (*start->generate)();
    if (!generated) {
      util::write_fatal_report(CONTEXT_THREAD_NAME, generated.error());
      return;
    }
    *start->slot = std::move(generated).value();
  });
  return nullptr;
}

}  // namespace

std::string make_start_url(std::string_view base_url) {
  std::string url(base_url);
  url += WORKSPACE_PATH;
  return url;
}

platform::PlatformContext generate_context_on_thread(ThreadCreate create_thread,
                                                     const ContextGenerator& generate) {
  std::optional<platform::PlatformContext> slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK_SIZE);
  auto start = std::make_unique<ContextThreadStart>(ContextThreadStart{&generate, &slot});
  pthread_t thread{};
  const int created = create_thread(&thread, &attr, context_creation_thread, start.get());
  pthread_attr_destroy(&attr);
  if (created != 0) {
    start.reset();
    util::fatal_exit(std::string(CONTEXT_THREAD_START_MESSAGE) + ": " +
                     util::os_error_text(created));
  }
  (void)start.release();  // the thread owns it now
  const int joined = pthread_join(thread, nullptr);
  if (joined != 0) {
    util::fatal_exit("failed to join on thread: " + util::os_error_text(joined));
  }
  if (!slot) {
    std::fwrite(CONTEXT_FAILURE_LINE.data(), 1, CONTEXT_FAILURE_LINE.size(), stderr);
    util::exit_process(util::FATAL_EXIT_STATUS);
  }
  return std::move(*slot);
}

namespace {

[[noreturn]] void start_and_run(StartupSeams seams, std::string start_url) {
  platform::Builder builder;
  for (platform::Plugin& plugin : seams.plugins) builder.plugin(std::move(plugin));
  builder.state(seams.make_state())
      .command_handler(std::move(seams.command_handler))
      .setup(make_setup_hook(std::move(start_url), std::move(seams.setup)));

  platform::PlatformContext context =
      generate_context_on_thread(seams.create_thread, seams.generate_context);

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
