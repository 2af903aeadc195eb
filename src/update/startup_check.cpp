#include "update/startup_check.h"

#include <thread>

#include "update/prepare.h"

namespace zorvik::update {

void startup_update_check_with(const StartupCheckSteps& steps) {
  steps.sleep(STARTUP_UPDATE_DELAY);
  // The result is discarded: the pages hear of this run through its events only.
  (void)steps.prepare();
}

void startup_update_check(platform::AppHandle app) {
  startup_update_check_with(
      {// steady sleep: a wall-clock change neither shortens nor lengthens it.
       [](std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); },
       [&app] { return prepare_update(std::move(app)); }});
}

}  // namespace zorvik::update
