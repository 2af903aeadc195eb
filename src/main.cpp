/*
 * Wires the program's parts together and hands them to run_startup, along with the start URL made
 * from BASE_URL. The parts travel as plugins and callables in one StartupSeams value, which is
 * moved away at the end, so they have to be filled in before that call.
 */
#include <curl/curl.h>

#include <memory>

#include "build_settings.h"
#include "commands/handle_invoke.h"
#include "context/app_context.h"
#include "platform/gtk/gtk_backend.h"
#include "shell/startup.h"
#include "update/desktop_update.h"
#include "update/program_state.h"
#include "update/startup_check.h"

int main() {
  // libcurl's global set-up is not thread-safe: it runs before any thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  zorvik::shell::StartupSeams seams;
  seams.plugins.push_back(zorvik::update::updater_plugin());
  // A failed context is passed on as the error; a good one is converted to the platform layer's
  // type.
  seams.generate_context = []() -> util::Result<platform::PlatformContext> {
    util::Result<zorvik::context::AppContext> context = zorvik::context::generate_app_context();
    if (!context) {
      return util::err(std::move(context).error());
    }
    return zorvik::context::to_platform_context(context.value());
  };
  seams.make_backend = platform::gtk::make_backend;
  seams.make_state = [] { return std::make_unique<zorvik::update::ProgramState>(); };
  seams.command_handler = zorvik::commands::make_command_handler(zorvik::update::desktop_update);
  seams.setup.update_check = zorvik::update::startup_update_check;
  zorvik::shell::run_startup(std::move(seams),
                             zorvik::shell::make_start_url(build_settings::BASE_URL));
}
