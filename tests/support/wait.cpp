#include "support/wait.h"

#include <thread>

namespace test_support {

bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(period);
  }
  return true;
}

void Signal::notify() {
  // Under the lock: a waiter that sees the count may destroy the signal at once.
  std::lock_guard lock(mutex_);
  ++count_;
  changed_.notify_all();
}

int Signal::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool Signal::wait_for_count(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
}

}  // namespace test_support
