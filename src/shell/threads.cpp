#include "shell/threads.h"

#include <system_error>
#include <thread>

#include "util/os_error.h"

namespace zorvik::shell {

util::Result<void> spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return util::err(util::os_error_text(e.code().value()));
  }
  return {};
}

}  // namespace zorvik::shell
