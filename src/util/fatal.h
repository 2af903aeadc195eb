#pragma once

#include <string_view>
#include <utility>

namespace util {

// The status of a fatal failure: everything that ends the process after a fatal
// report, and nothing else.
inline constexpr int FATAL_EXIT_STATUS = 101;

// How reports name the threads that have no name of their own.
inline constexpr std::string_view MAIN_THREAD = "main";
inline constexpr std::string_view UNNAMED_THREAD = "<unnamed>";

// A fatal report: a header naming the thread, then the message line. One write,
// so the reports of two threads never interleave.
void write_fatal_report(std::string_view thread_name, std::string_view message);

// The report of the exception in flight; call it only inside a catch.
void report_current_exception(std::string_view thread_name) noexcept;

// Flushes standard output and error and ends the process without running any
// destructor: detached threads may still use what a destructor would free.
[[noreturn]] void exit_process(int status);

// A failure on the main thread, where start-up and the event loop run, that
// nothing recovers from: reports it, then ends the process with FATAL_EXIT_STATUS.
[[noreturn]] void fatal_exit(std::string_view message);

// A thread's outermost frame: whatever escapes `body` is reported, naming the
// thread, and ends only that thread.
template <typename Body>
void run_outermost(std::string_view thread_name, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    report_current_exception(thread_name);
  }
}

}  // namespace util
