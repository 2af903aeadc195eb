#include "shell/threads.h"

#include <pthread.h>

#include <memory>

#include "shell/constants.h"
#include "util/os_error.h"

namespace zorvik::shell {

namespace {

using Body = std::function<void()>;

// The bodies started here are their threads' outermost frames and catch
// everything themselves.
void* run_body(void* raw) {
  const std::unique_ptr<Body> body(static_cast<Body*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

util::Result<void> spawn_detached(Body body) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) {
    return util::err(util::os_error_text(error));
  }
  error = pthread_attr_setstacksize(&attr, STANDARD_THREAD_STACK_SIZE);
  if (error == 0) {
    error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  }
  auto start = std::make_unique<Body>(std::move(body));
  pthread_t thread{};
  if (error == 0) {
    error = pthread_create(&thread, &attr, run_body, start.get());
  }
  pthread_attr_destroy(&attr);
  if (error != 0) {
    return util::err(util::os_error_text(error));  // `start` releases the body unrun
  }
  (void)start.release();  // the thread owns it now
  return {};
}

}  // namespace zorvik::shell
