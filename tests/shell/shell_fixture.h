#pragma once

// What the shell's tests share: a fake-backend context, the looks' window
// requests, and the stack sizes that threads get.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform_fake/harness.h"
#include "shell/constants.h"
#include "shell/window_mode.h"
#include "support/fake_authority.h"

namespace shell_test {

inline constexpr char TEST_START_URL[] = "https://127.0.0.1:47443/workspace";

inline platform::PlatformContext test_context() {
  platform::PlatformContext context;
  context.identifier = "com.zorvik.shell-test";
  context.page_api_name = "__ZORVIK_IPC__";
  context.authority = test_support::FakeAuthority::refusing_all();
  return context;
}

inline std::size_t own_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// The stack size new threads get when their starter names none. It follows
// RLIMIT_STACK at process start: 8 MiB by default, 4 MiB under `ulimit -s 4096`.
class ProcessDefaultStack {
 public:
  explicit ProcessDefaultStack(std::size_t size) {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  ~ProcessDefaultStack() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ProcessDefaultStack(const ProcessDefaultStack&) = delete;
  ProcessDefaultStack& operator=(const ProcessDefaultStack&) = delete;

 private:
  pthread_attr_t saved_;
};

inline constexpr std::size_t MiB = 1024 * 1024;
// Process defaults below, between and above the sizes start-up asks for.
inline constexpr std::size_t PROCESS_DEFAULT_STACKS[] = {1 * MiB, 4 * MiB, 16 * MiB};

// glibc gives a new thread the cached stack of an ended one when that stack holds
// at least the size asked for and at most four times it, so a thread's own stack
// size shows only that it lies in this range.
inline testing::AssertionResult stack_as_asked(std::size_t measured, std::size_t asked) {
  if (measured >= asked && measured <= 4 * asked) return testing::AssertionSuccess();
  return testing::AssertionFailure() << measured << " bytes of stack for " << asked << " asked";
}

inline std::vector<platform::fake::Op> look_ops(zorvik::shell::WindowMode mode) {
  const bool login = mode == zorvik::shell::WindowMode::Login;
  const std::string title(login ? zorvik::shell::LOGIN_WINDOW_TITLE
                                : zorvik::shell::WORKSPACE_WINDOW_TITLE);
  return {
      {"set_title", "main", title},
      {"set_resizable", "main", login ? "false" : "true"},
      {"set_inner_size", "main", login ? "880x660" : "1280x860"},
      {"center", "main", ""},
      {"show", "main", ""},
      {"focus", "main", ""},
  };
}

}  // namespace shell_test
