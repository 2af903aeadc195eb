#include "support/stepped_sleep.h"

#include "support/wait.h"

namespace test_support {

util::Sleep SteppedSleep::sleep() {
  return [this](std::chrono::nanoseconds duration) { sleep_for(duration); };
}

void SteppedSleep::sleep_for(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  durations_.push_back(duration);
  const std::size_t mine = begun_++;
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopped_ || allowed_ > mine; });
  if (stopped_) throw SleepStopped{};
}

bool SteppedSleep::wait_sleeps(std::size_t n) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, HANG_LIMIT, [&] { return begun_ >= n; });
}

void SteppedSleep::allow_one() {
  std::lock_guard lock(mutex_);
  ++allowed_;
  changed_.notify_all();
}

bool SteppedSleep::step() {
  if (!wait_sleeps(1)) return false;
  // The sleeper cannot begin another sleep before this one is let go, so the count
  // read here is the sleep in progress.
  std::size_t begun = 0;
  {
    std::lock_guard lock(mutex_);
    begun = begun_;
  }
  allow_one();
  return wait_sleeps(begun + 1);
}

void SteppedSleep::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

std::vector<std::chrono::nanoseconds> SteppedSleep::durations() const {
  std::lock_guard lock(mutex_);
  return durations_;
}

}  // namespace test_support
