#pragma once

#include <functional>

#include "util/result.h"

namespace zorvik::shell {

// Runs `body` on a new detached thread with STANDARD_THREAD_STACK_SIZE, whatever
// the process's default stack size is. The error is the os_error_text of the
// refusal; `body` is then released unrun.
using DetachedSpawner = std::function<util::Result<void>(std::function<void()> body)>;
util::Result<void> spawn_detached(std::function<void()> body);

}  // namespace zorvik::shell
