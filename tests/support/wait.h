#pragma once

// Waiting for something that another thread or process does. A wait that can be
// told when it is done (a count, a condition) uses Signal; polling is for what
// only shows from outside (a child's exit, a file appearing, a window on X).
// Every limit here is a ceiling for a hung run, never the expected time.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace test_support {

using namespace std::chrono_literals;

// Generous enough to hold with every core of the machine busy.
inline constexpr std::chrono::milliseconds HANG_LIMIT = 60s;

// Checks `condition` every `period` until it holds (true) or `timeout` has passed
// (false; the condition is checked once more at the end).
bool poll_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = HANG_LIMIT,
                std::chrono::milliseconds period = 5ms);

// A counter that threads bump and a test waits on.
class Signal {
 public:
  void notify();
  int count() const;
  // True once the count has reached `n`; false after `timeout`.
  bool wait_for_count(int n, std::chrono::milliseconds timeout = HANG_LIMIT) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace test_support
