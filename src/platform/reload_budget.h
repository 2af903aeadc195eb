#pragma once

// How often a window may reload its page by itself after its web process ended:
// at most MAX_RELOADS times in any WINDOW, so a page that takes its process down
// on every load cannot keep the client busy restarting it.

#include <chrono>
#include <cstddef>
#include <deque>

namespace platform {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t MAX_RELOADS = 3;
  static constexpr Clock::duration WINDOW = std::chrono::minutes(1);

  // True, and counted, when a reload at `now` is within the budget.
  bool take(Clock::time_point now) {
    while (!reloads_.empty() && now - reloads_.front() >= WINDOW) reloads_.pop_front();
    if (reloads_.size() >= MAX_RELOADS) return false;
    reloads_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> reloads_;
};

}  // namespace platform
