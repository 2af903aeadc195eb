// The main() of every test program: GoogleTest's, plus a watch that ends a program
// which would otherwise hang, naming the test it was in.
//
// After a failure the rest of that test, or a later test of the same program, often
// waits for something the failed step never did: a thread never released, a page
// never loaded, an event loop that was never quit. Once a test has failed, the
// failing test and each one after it gets FAILED_PROGRAM_GRACE to end.
//
// ctest passes the program its TIMEOUT as --time-limit=<seconds> (tests/CMakeLists.txt).
// A program still running shortly before that is ended by the watch, which can say
// where it was; ctest's own kill would say nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "util/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Room for a failed test's own tear-down (closing windows, ending child processes),
// and for a whole later test, on a loaded machine under a sanitizer.
constexpr auto FAILED_PROGRAM_GRACE = std::chrono::seconds(30);
// How long before ctest's timeout the watch speaks up.
constexpr auto BEFORE_TIME_LIMIT = std::chrono::seconds(2);
constexpr char TIME_LIMIT_FLAG[] = "--time-limit=";

class Watch final : public ::testing::EmptyTestEventListener {
 public:
  // Standard error as the program got it: a test may point its own elsewhere.
  explicit Watch(std::optional<Clock::time_point> program_end)
      : program_end_(program_end), report_fd_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
    auto started = util::start_thread([this] { watch(); }, {0, "test-watch"});
    if (started) thread_ = std::move(started).value();
  }
  ~Watch() override {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    // The watch reads this object: with the wait refused it must not go on.
    util::join_or_abort(thread_, "the test watch's thread");
    if (report_fd_ >= 0) ::close(report_fd_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  void OnTestStart(const ::testing::TestInfo& test) override {
    set_test(std::string(test.test_suite_name()) + "." + test.name());
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      failed_ = true;
      failure_end_ = Clock::now() + FAILED_PROGRAM_GRACE;
    }
    changed_.notify_all();
  }
  // What comes between tests (a suite's tear-down, the next one's set-up) is
  // watched alike.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    set_test(std::string(test.test_suite_name()) + "." + test.name() + " (after its end)");
  }

 private:
  void set_test(std::string name) {
    {
      std::lock_guard lock(mutex_);
      test_ = std::move(name);
      if (!failed_) return;
      failure_end_ = Clock::now() + FAILED_PROGRAM_GRACE;
    }
    changed_.notify_all();
  }

  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (finished_) return;
      std::optional<Clock::time_point> end = program_end_;
      if (failure_end_ && (!end || *failure_end_ < *end)) end = failure_end_;
      if (!end) {
        changed_.wait(lock);
      } else if (Clock::now() < *end) {
        changed_.wait_until(lock, *end);
      } else {
        const bool after_failure = end == failure_end_;
        std::fflush(stdout);  // the test's own lines first
        const std::string what =
            after_failure ? "still running " + std::to_string(FAILED_PROGRAM_GRACE.count()) +
                                " s on in a program where a test has failed"
                          : "still running when the program's time limit ran out";
        dprintf(report_fd_, "\n%s: %s; ended here instead of waiting for ctest's timeout\n",
                test_.c_str(), what.c_str());
        _exit(1);
      }
    }
  }

  const std::optional<Clock::time_point> program_end_;
  const int report_fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string test_ = "(before the first test)";
  std::optional<Clock::time_point> failure_end_;
  bool failed_ = false;
  bool finished_ = false;
  util::Thread thread_;
};

// Takes --time-limit=<seconds> out of the arguments.
std::optional<Clock::time_point> take_time_limit(int& argc, char** argv) {
  const auto start = Clock::now();
  std::optional<Clock::time_point> end;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], TIME_LIMIT_FLAG, sizeof TIME_LIMIT_FLAG - 1) == 0) {
      const long seconds = std::strtol(argv[i] + sizeof TIME_LIMIT_FLAG - 1, nullptr, 10);
      if (seconds > 0) end = start + std::chrono::seconds(seconds) - BEFORE_TIME_LIMIT;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Clock::time_point> program_end = take_time_limit(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  auto* watch = new Watch(program_end);
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  listeners.Append(watch);
  const int status = RUN_ALL_TESTS();
  listeners.Release(watch);
  delete watch;
  return status;
}
