#include "util/os_error.h"

#include <cstring>

namespace util {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU form returns the message, which may or may not live in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace util
