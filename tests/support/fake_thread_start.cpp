/*
 * Answers each thread start from a planned list and keeps count of the bodies put on real threads.
 * A start passes through the closure from start() into answer(), which records the options and
 * picks the answer by the start's position. One mutex guards the records and both counters, and
 * the waits sleep on one condition variable.
 */
#include "support/fake_thread_start.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/wait.h"
#include "util/os_error.h"

namespace test_support {

FakeThreadStart::FakeThreadStart(std::vector<ThreadAnswer> answers)
    : refusal(util::os_error_text(EAGAIN)), answers_(std::move(answers)) {}

FakeThreadStart::~FakeThreadStart() {
  if (wait_all_ended()) return;
  std::fputs("FakeThreadStart: a body it ran is still running\n", stderr);
  std::abort();
}

util::ThreadStart FakeThreadStart::start() {
  return [this](std::function<void()> body, const util::ThreadOptions& options) {
    return answer(std::move(body), options);
  };
}

util::Result<util::Thread> FakeThreadStart::answer(std::function<void()> body,
                                                   const util::ThreadOptions& options) {
  ThreadAnswer answer = ThreadAnswer::run;
  {
    std::lock_guard lock(mutex_);
    const std::size_t index = asked_.size();
    asked_.push_back(options);
    // With {run, refuse}, start 0 runs and starts 1, 2 and later are refused; an empty list leaves
    // run.
    if (!answers_.empty()) answer = answers_[std::min(index, answers_.size() - 1)];
    if (answer == ThreadAnswer::hold) {
      held_.push_back(std::move(body));
      return util::Thread();
    }
    if (answer == ThreadAnswer::refuse) return util::err(refusal);
    // Counted before the thread exists, so ended_ can never overtake started_.
    if (answer == ThreadAnswer::run) ++started_;
  }
  if (answer == ThreadAnswer::unjoinable) {
    body();
    return util::Thread(pthread_self());
  }
  // Ended counts a body once it and everything it captured are gone, so a test
  // that saw the count may free what the body used.
  util::Result<util::Thread> thread = util::start_thread(
      [this, body = std::move(body)]() mutable {
        // The exchange moves the body into a temporary, destroyed with its captures when this
        // statement ends, before the count below.
        std::exchange(body, nullptr)();
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
      },
      options);
  if (!thread) {
    std::lock_guard lock(mutex_);
    // Takes back the early count; otherwise the destructor would wait for a body that never ran,
    // then abort.
    --started_;
    changed_.notify_all();
  }
  return thread;
}

std::vector<util::ThreadOptions> FakeThreadStart::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::vector<std::function<void()>> FakeThreadStart::take_held() {
  std::lock_guard lock(mutex_);
  return std::exchange(held_, {});
}

bool FakeThreadStart::wait_ended(std::size_t n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, HANG_LIMIT, [&] { return ended_ >= n; });
}

bool FakeThreadStart::wait_all_ended() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, HANG_LIMIT, [&] { return ended_ == started_; });
}

}  // namespace test_support
