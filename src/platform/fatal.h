#pragma once

#include <string_view>

namespace platform {

inline constexpr int FATAL_STATUS = 101;

// A failure on the event-loop thread that nothing can recover from: one line on
// standard error, then the process ends with FATAL_STATUS.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace platform
