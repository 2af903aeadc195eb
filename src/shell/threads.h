#pragma once

#include <functional>
#include <string>

#include "util/result.h"

namespace zorvik::shell {

// "<system message> (os error <code>)".
std::string os_error_text(int code);

// Runs `body` on a new detached thread with the standard stack size. The error is
// os_error_text of the refusal; `body` is then released unrun.
using DetachedSpawner = std::function<util::Result<void>(std::function<void()> body)>;
util::Result<void> spawn_detached(std::function<void()> body);

// Reports what escaped a background thread's body, naming the thread; the thread
// then ends and the rest of the program goes on.
void report_thread_failure(std::string_view thread_name);

}  // namespace zorvik::shell
