// The one way to start a thread: options reach the thread, a refusal is a value
// that releases the body unrun, a Thread joins when it goes, and a wait the system
// refuses is a value too.

#include "util/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "util/os_error.h"

namespace {

TEST(Thread, RunsTheBodyWithTheStackSizeAndNameAskedForAndJoinsWhenDestroyed) {
  std::size_t stack = 0;
  std::string name;
  {
    auto thread = util::start_thread(
        [&] {
          pthread_attr_t attr;
          ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
          (void)pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
          char buffer[32] = {};
          (void)pthread_getname_np(pthread_self(), buffer, sizeof buffer);
          name = buffer;
        },
        {3 * 1024 * 1024, "a name longer than fifteen bytes"});
    ASSERT_TRUE(thread);
  }  // joined here: what the body wrote is visible
  EXPECT_GE(stack, std::size_t{3 * 1024 * 1024});
  EXPECT_EQ(name, "a name longer t");
}

TEST(Thread, AnImpossibleStackIsRefusedAsAValueAndTheBodyIsReleasedUnrun) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  bool ran = false;
  // Far more address space than any machine has: the system refuses it.
  auto thread = util::start_thread([&ran, owned = std::move(owned)] { ran = true; },
                                   {std::size_t{1} << 60, {}});
  ASSERT_FALSE(thread);
  EXPECT_NE(thread.error().find("os error"), std::string::npos) << thread.error();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
}

// Only the first join waits; a later join or detach of the same Thread does nothing.
TEST(Thread, JoinWaitsForTheBodyOnceAndLeavesNothingToJoinOrDetach) {
  bool ran = false;
  auto thread = util::start_thread([&ran] { ran = true; });
  ASSERT_TRUE(thread);
  ASSERT_TRUE(thread->joinable());
  EXPECT_TRUE(thread->join());
  EXPECT_TRUE(ran);
  EXPECT_FALSE(thread->joinable());
  EXPECT_TRUE(thread->join());
  thread->detach();
  EXPECT_FALSE(thread->joinable());
}

// A thread cannot wait for itself: the system refuses, and says why.
TEST(Thread, AJoinTheSystemRefusesCarriesItsTextAndIsNotTriedAgain) {
  util::Thread self(pthread_self());
  const util::Result<void> joined = self.join();
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), util::os_error_text(EDEADLK));
  EXPECT_FALSE(self.joinable());
  EXPECT_TRUE(self.join());
}

// An owner whose thread reads it cannot go on past a refused wait.
TEST(ThreadDeathTest, ARefusedWaitForAThreadThatReadsItsOwnerEndsTheProcess) {
  EXPECT_DEATH(
      {
        util::Thread self(pthread_self());
        util::join_or_abort(self, "the worker");
      },
      "^failed to join on the worker: Resource deadlock avoided \\(os error 35\\)\n$");
}

TEST(Thread, DetachedThreadsRunOnAndARefusingStartIsPassedOn) {
  std::atomic<bool> done{false};
  ASSERT_TRUE(util::start_detached(util::start_thread, [&done] {
    done = true;
    done.notify_all();
  }));
  done.wait(false);

  const util::ThreadStart refuse = [](std::function<void()>, const util::ThreadOptions&) {
    return util::Result<util::Thread>(util::err("Resource temporarily unavailable (os error 11)"));
  };
  auto refused = util::start_detached(refuse, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable (os error 11)");
}

}  // namespace
