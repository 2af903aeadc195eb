/*
 * Measures the stack of a detached thread from inside it, under three process defaults, and
 * expects the same size under all of them. ProcessDefaultStack changes the default for one round
 * and puts the old one back.
 */
#include "shell/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <future>
#include <memory>

namespace {

std::size_t own_stack_size() {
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

TEST(DetachedThread, GetsTwoMiBOfStackWhateverTheProcessDefault) {
  constexpr std::size_t MiB = 1024 * 1024;
  for (const std::size_t process_default : {1 * MiB, 4 * MiB, 16 * MiB}) {
    SCOPED_TRACE(process_default);
    const ProcessDefaultStack scoped(process_default);
    // Shared with the thread, which nobody joins: it may still be inside set_value() when the test
    // has its value and leaves the round.
    auto measured = std::make_shared<std::promise<std::size_t>>();
    auto stack_size = measured->get_future();
    ASSERT_TRUE(
        zorvik::shell::spawn_detached([measured] { measured->set_value(own_stack_size()); }).ok());
    // Compared for equality, since a lower bound of 2 MiB would also accept the defaults of 4 and
    // 16 MiB.
    EXPECT_EQ(stack_size.get(), 2 * MiB);
  }
}

}  // namespace
