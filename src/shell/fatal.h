#pragma once

#include <string_view>

namespace zorvik::shell {

// A fatal report: a header naming the thread, then the message line.
void write_fatal_report(std::string_view thread_name, std::string_view message);

// Reports on the main thread and ends the process with FATAL_EXIT_STATUS.
// Detached threads may still run, so nothing is unwound or destroyed.
[[noreturn]] void fatal_exit(std::string_view message);

// Flushes standard error and ends the process without running destructors.
[[noreturn]] void exit_process(int status);

}  // namespace zorvik::shell
