/*
 * Writes fatal reports to standard error and ends the process without unwinding, for callers that
 * cannot recover.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace util {

void write_fatal_report(std::string_view thread_name, std::string_view message) {
  std::string report = "fatal error on thread '";
  report += thread_name;
  report += "':\n";
  report += message;
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void report_current_exception(std::string_view thread_name) noexcept {
  try {
    // Rethrowing recovers the exception's type for the handlers below; with none in flight it
    // would call std::terminate.
    throw;
  } catch (const std::exception& e) {
    write_fatal_report(thread_name, e.what());
  } catch (...) {
    write_fatal_report(thread_name, "unknown exception");
  }
}

void exit_process(int status) {
  // _Exit need not flush stdio buffers, so pending output must be pushed out first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void fatal_exit(std::string_view message) {
  write_fatal_report(MAIN_THREAD, message);
  exit_process(FATAL_EXIT_STATUS);
}

}  // namespace util
