#pragma once

#include <string>

namespace util {

// "<system message> (os error <code>)" for an errno value; safe on any thread.
std::string os_error_text(int code);

}  // namespace util
