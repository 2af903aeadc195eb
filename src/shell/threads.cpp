#include "shell/threads.h"

#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "shell/fatal.h"

namespace zorvik::shell {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

util::Result<void> spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return util::err(os_error_text(e.code().value()));
  }
  return {};
}

void report_thread_failure(std::string_view thread_name) {
  try {
    throw;
  } catch (const std::exception& e) {
    write_fatal_report(thread_name, e.what());
  } catch (...) {
    write_fatal_report(thread_name, "unknown exception");
  }
}

}  // namespace zorvik::shell
