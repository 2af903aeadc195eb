/*
 * Prints a last line and ends the process; _Exit skips destructors and exit handlers, hence the
 * explicit flush.
 */
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

void fatal_exit(std::string_view message) {
  const std::string line = std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(FATAL_STATUS);
}

}  // namespace platform
