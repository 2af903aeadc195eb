#pragma once

// The one way the program sleeps. Code that sleeps takes a Sleep, so tests can
// step through the sleeps instead of waiting them out.

#include <chrono>
#include <functional>

namespace util {

using Sleep = std::function<void(std::chrono::nanoseconds duration)>;

// The steady clock's sleep: a change of the wall clock neither shortens nor
// lengthens it.
void system_sleep(std::chrono::nanoseconds duration);

}  // namespace util
