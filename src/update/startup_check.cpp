#include "update/startup_check.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "update/prepare.h"

namespace zorvik::update {

void startup_update_check(platform::AppHandle app) {
  try {
    // steady sleep: a wall-clock change neither shortens nor lengthens it.
    std::this_thread::sleep_for(STARTUP_UPDATE_DELAY);
    // The result is discarded: the pages hear of this run through its events only.
    (void)prepare_update(std::move(app));
  } catch (const std::exception& e) {
    // A fault here ends this thread only; the program goes on.
    std::fprintf(stderr, "update thread failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "update thread failed\n");
  }
}

}  // namespace zorvik::update
