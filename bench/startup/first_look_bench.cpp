// The client's start-up with the real WebKitGTK engine and context, instrumented:
// prints how long after the watcher thread began the main window was mapped.
// The watcher sleeps 400 ms before its first look, so the goal is <= 550 ms.
// Run it under an X display against the stand-in; it ends itself at the mapping.

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "build_settings.h"
#include "commands/handle_invoke.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_backend.h"
#include "shell/startup.h"
#include "update/desktop_update.h"
#include "update/program_state.h"
#include "util/fatal.h"
#include "util/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> watcher_started{0};
platform::Backend* engine = nullptr;
std::atomic<int> thread_starts{0};

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  const auto mapped = Clock::now().time_since_epoch().count();
  const double ms =
      std::chrono::duration<double, std::milli>(Clock::duration(mapped - watcher_started.load()))
          .count();
  std::printf("watcher start to main window mapped: %.1f ms\n", ms);
  util::exit_process(0);
}

}  // namespace

int main() {
  zorvik::shell::StartupSeams seams;
  seams.generate_context = []() -> util::Result<platform::PlatformContext> {
    auto context = zorvik::context::generate_app_context();
    if (!context) {
      return util::err(std::move(context).error());
    }
    return zorvik::context::to_platform_context(context.value());
  };
  seams.make_backend = [](const platform::PlatformContext& context) {
    auto backend = platform::gtk::make_backend(context);
    if (backend) {
      engine = backend.value().get();
    }
    return backend;
  };
  seams.make_state = [] { return std::make_unique<zorvik::update::ProgramState>(); };
  seams.command_handler = zorvik::commands::make_command_handler(zorvik::update::desktop_update);
  // No update check: only the window's start is measured.
  seams.setup.update_check = [](platform::AppHandle) {};
  // The context thread, the update thread, then the watcher. Start-up copies the
  // start, so the count lives outside it.
  seams.setup.start_thread = [](std::function<void()> body, const util::ThreadOptions& options) {
    if (++thread_starts == 3) {
      // The hook has built the main window; this is the watcher.
      for (platform::WindowId id = 0; id < 16; ++id) {
        if (GtkWindow* window = platform::gtk::native_window(*engine, id)) {
          g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
        }
      }
      return util::start_thread(
          [body = std::move(body)] {
            watcher_started = Clock::now().time_since_epoch().count();
            body();
          },
          options);
    }
    return util::start_thread(std::move(body), options);
  };
  zorvik::shell::run_startup(std::move(seams),
                             zorvik::shell::make_start_url(build_settings::BASE_URL));
}
