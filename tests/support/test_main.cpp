// The main() of every test program: GoogleTest's, plus a watch on programs where a
// test has failed. After a failure the rest of that test, or a later test of the
// same program, often waits for something the failed step never did: a thread
// never released, a page never loaded, an event loop that was never quit. Such a
// program would sit until ctest's timeout and be reported as a timeout, not as the
// failure it is. Once a test has failed, the failing test and each one after it
// gets FAILED_PROGRAM_GRACE to end, or the watch ends the program, naming the test
// it was in.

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

// Room for a failed test's own tear-down (closing windows, ending child processes),
// and for a whole later test, on a loaded machine under a sanitizer.
constexpr auto FAILED_PROGRAM_GRACE = std::chrono::seconds(30);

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
    {
      std::lock_guard lock(mutex_);
      test_ = std::string(test.test_suite_name()) + "." + test.name();
      if (!failed_) return;
      deadline_ = Clock::now() + FAILED_PROGRAM_GRACE;
    }
    changed_.notify_all();
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      failed_ = true;
      deadline_ = Clock::now() + FAILED_PROGRAM_GRACE;
    }
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // What comes between tests (a suite's tear-down, the next one's set-up) gets
    // the same time.
    {
      std::lock_guard lock(mutex_);
      test_ += " (after its end)";
      if (!failed_) return;
      deadline_ = Clock::now() + FAILED_PROGRAM_GRACE;
    }
    changed_.notify_all();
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
                   "\n%s: still running %lld s on in a program where a test has failed; "
                   "ended here instead of waiting for the test's timeout\n",
                   test_.c_str(), static_cast<long long>(FAILED_PROGRAM_GRACE.count()));
      std::fflush(stderr);
      std::fflush(stdout);
      _exit(1);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string test_;
  std::optional<Clock::time_point> deadline_;
  bool failed_ = false;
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
