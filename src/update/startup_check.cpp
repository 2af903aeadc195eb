#include "update/startup_check.h"

#include "update/desktop_update.h"

namespace zorvik::update {

void run_startup_update_check(const util::Sleep& sleep,
                              const std::function<util::Result<nlohmann::json>()>& prepare) {
  sleep(STARTUP_UPDATE_DELAY);
  // The result is discarded: the pages hear of this run through its events only.
  (void)prepare();
}

void startup_update_check(platform::AppHandle app) {
  run_startup_update_check(util::system_sleep, [&app] { return desktop_update(app, "prepare"); });
}

}  // namespace zorvik::update
