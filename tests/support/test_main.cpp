// The main() of every test program: GoogleTest's, plus a watch on tests that have
// failed. After a fatal failure (ASSERT_*, FAIL) the rest of the test often waits
// for something the failed step never did: a thread never released, a page never
// loaded. Such a test would sit until ctest's timeout and then be reported as a
// timeout, not as the failure it is. The watch ends the program when a test is
// still running FAILED_TEST_GRACE after its first fatal failure, naming the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "util/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Room for a failed test's own tear-down (closing windows, ending child processes)
// on a loaded machine under a sanitizer.
constexpr auto FAILED_TEST_GRACE = std::chrono::seconds(20);

class FailedTestWatch final : public ::testing::EmptyTestEventListener {
 public:
  FailedTestWatch() {
    auto started = util::start_thread([this] { watch(); }, {0, "failed-test-watch"});
    if (started) thread_ = std::move(started).value();
  }
  ~FailedTestWatch() override {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  FailedTestWatch(const FailedTestWatch&) = delete;
  FailedTestWatch& operator=(const FailedTestWatch&) = delete;

  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard lock(mutex_);
    test_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_.reset();
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.fatally_failed()) return;
    {
      std::lock_guard lock(mutex_);
      if (deadline_) return;
      deadline_ = Clock::now() + FAILED_TEST_GRACE;
    }
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    deadline_.reset();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (finished_) return;
      if (!deadline_) {
        changed_.wait(lock);
        continue;
      }
      const auto deadline = *deadline_;
      if (Clock::now() < deadline) {
        changed_.wait_until(lock, deadline);
        continue;
      }
      std::fprintf(stderr,
                   "\n%s failed and was still running %lld s later: ended here instead of "
                   "waiting for the test's timeout\n",
                   test_.c_str(), static_cast<long long>(FAILED_TEST_GRACE.count()));
      std::fflush(stderr);
      std::fflush(stdout);
      _exit(1);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string test_;
  std::optional<Clock::time_point> deadline_;
  bool finished_ = false;
  util::Thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* watch = new FailedTestWatch;
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  listeners.Append(watch);
  const int status = RUN_ALL_TESTS();
  listeners.Release(watch);
  delete watch;
  return status;
}
