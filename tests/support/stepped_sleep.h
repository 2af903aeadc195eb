#pragma once

// The one fake of util::Sleep: a sleep that the test ends. Each sleep waits until
// the test lets it go, so whatever the sleeping thread does between two sleeps is
// seen whole. stop() makes every sleep, present and future, throw SleepStopped,
// which ends the sleeping thread through its outermost frame.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "util/sleep.h"

namespace test_support {

struct SleepStopped : std::runtime_error {
  SleepStopped() : std::runtime_error("the test stopped the sleep") {}
};

class SteppedSleep {
 public:
  SteppedSleep() = default;
  SteppedSleep(const SteppedSleep&) = delete;
  SteppedSleep& operator=(const SteppedSleep&) = delete;

  // The seam; it refers to this object, which must outlive every sleep.
  util::Sleep sleep();

  // True once `n` sleeps have begun; false after HANG_LIMIT.
  bool wait_sleeps(std::size_t n);
  // Lets one more sleep end: the one in progress, or else the next.
  void allow_one();
  // Lets the sleep in progress (or the first) end and waits until the sleeper is in
  // its next sleep. False when it does not get there.
  bool step();
  void stop();

  // The durations asked for, in order.
  std::vector<std::chrono::nanoseconds> durations() const;

 private:
  void sleep_for(std::chrono::nanoseconds duration);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t begun_ = 0;
  std::size_t allowed_ = 0;
  bool stopped_ = false;
  std::vector<std::chrono::nanoseconds> durations_;
};

}  // namespace test_support
