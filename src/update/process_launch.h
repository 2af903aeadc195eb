#pragma once

// Starting a child process that lives on by itself: posix_spawn from an argument
// vector (no shell), only descriptors 0 to 2 inherited, never waited for by the caller.

#include <string>
#include <vector>

#include "util/result.h"

namespace zorvik::update {

// The operating system's text for an error code, as "<message> (os error <code>)".
std::string os_error_text(int code);

// Starts `program` with argv[0] = program and then `args`. With `search_path` a
// program name without '/' is looked up on PATH. Returns once the child exists (a
// background thread reaps it when it ends). Errors: os_error_text of the spawn's
// error, or "nul byte found in provided data" for a text holding a NUL.
util::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                  bool search_path = false);

}  // namespace zorvik::update
