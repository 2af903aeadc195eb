#pragma once

// A watcher sleeper that the test drives: each sleep waits until the test lets one
// pass run, so every pass is observed whole. stop() makes the next sleep throw,
// which ends the watcher thread through its outermost catch.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "shell/watcher.h"

namespace shell_test {

class StepSleeper {
 public:
  zorvik::shell::Sleeper sleeper();

  // Lets the watcher finish its current sleep and waits until it has done one
  // whole pass and is sleeping again. False when the watcher hung.
  bool step();
  // Waits until the watcher has reached its first sleep.
  bool wait_first_sleep();
  void stop();
  std::vector<std::chrono::milliseconds> intervals() const;

 private:
  void sleep(std::chrono::milliseconds interval);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t sleeps_started_ = 0;
  std::size_t sleeps_allowed_ = 0;
  bool stopping_ = false;
  std::vector<std::chrono::milliseconds> intervals_;
};

struct StopWatcher : std::runtime_error {
  StopWatcher() : std::runtime_error("the test stopped the watcher") {}
};

}  // namespace shell_test
