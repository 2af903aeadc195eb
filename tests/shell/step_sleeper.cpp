/*
 * Lets the watcher's thread and the test take turns over one mutex and one condition variable. A
 * sleep takes the next number and blocks until the test has allowed more passes than that number;
 * step() allows one more and waits until the following sleep has begun.
 */
#include "step_sleeper.h"

#include "support/wait.h"

namespace shell_test {

zorvik::shell::Sleeper StepSleeper::sleeper() {
  return [this](std::chrono::milliseconds interval) { sleep(interval); };
}

void StepSleeper::sleep(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  intervals_.push_back(interval);
  const std::size_t mine = sleeps_started_++;
  cv_.notify_all();
  // Sleep number 0 goes on after one step (1 > 0), sleep number 1 after two. Stopping wins even
  // when a pass is allowed.
  cv_.wait(lock, [&] { return stopping_ || sleeps_allowed_ > mine; });
  if (stopping_) {
    throw StopWatcher{};
  }
}

bool StepSleeper::wait_first_sleep() {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, test_support::HANG_LIMIT, [&] { return sleeps_started_ > 0; });
}

bool StepSleeper::step() {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, test_support::HANG_LIMIT, [&] { return sleeps_started_ > 0; })) {
    return false;
  }
  const std::size_t target = sleeps_started_ + 1;
  ++sleeps_allowed_;
  cv_.notify_all();
  return cv_.wait_for(lock, test_support::HANG_LIMIT, [&] { return sleeps_started_ >= target; });
}

void StepSleeper::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
}

std::vector<std::chrono::milliseconds> StepSleeper::intervals() const {
  std::lock_guard lock(mutex_);
  return intervals_;
}

}  // namespace shell_test
