/*
 * Writes a fatal report to standard error and ends the process at once, with no unwinding.
 */
#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/constants.h"

namespace zorvik::shell {

void write_fatal_report(std::string_view thread_name, std::string_view message) {
  // One write per report, so reports of two threads never interleave.
  std::string report = "fatal error on thread '";
  report += thread_name;
  report += "':\n";
  report += message;
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void fatal_exit(std::string_view message) {
  write_fatal_report("main", message);
  exit_process(FATAL_EXIT_STATUS);
}

void exit_process(int status) {
  std::fflush(stderr);
  std::fflush(stdout);
  // _Exit runs no atexit handlers or static destructors and need not flush stdio buffers, hence
  // the two flushes before it.
  std::_Exit(status);
}

}  // namespace zorvik::shell
