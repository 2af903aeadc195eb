/*
 * Blocks the calling thread for at least the given duration.
 */
#include "util/sleep.h"

#include <thread>

namespace util {

void system_sleep(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace util
