#include "update/startup_check.h"

#include <thread>

#include "update/prepare.h"

namespace zorvik::update {

void startup_update_check(platform::AppHandle app) {
  // steady sleep: a wall-clock change neither shortens nor lengthens it.
  std::this_thread::sleep_for(STARTUP_UPDATE_DELAY);
  // The result is discarded: the pages hear of this run through its events only.
  (void)prepare_update(std::move(app));
}

}  // namespace zorvik::update
