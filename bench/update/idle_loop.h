#pragma once

// An event-loop engine with no windows, for benches that need the application's
// emitter as the program runs it but no page: the loop drains the request queue
// on its own thread, and every event finds nobody listening.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/backend.h"
#include "support/windowless_backend.h"

namespace bench_update {

class IdleLoop final : public test_support::WindowlessBackend {
 public:
  int run(platform::EngineEvents& events) override {
    events.on_started();
    std::unique_lock lock(mutex_);
    while (true) {
      const auto due = [&] { return woken_ || quit_; };
      if (later_) {
        changed_.wait_for(lock, platform::WAKE_LATER_WITHIN, due);
        later_ = false;
        later_pending_.store(false);
      } else {
        changed_.wait(lock, [&] { return due() || later_; });
        if (later_ && !due()) continue;
      }
      if (quit_) return status_;
      woken_ = false;
      // Cleared first, so a request queued while draining wakes us again.
      pending_.store(false);
      lock.unlock();
      events.on_wake();
      lock.lock();
    }
  }
  // Like a real loop's wake-up: only the first request since the last drain signals.
  void wake() override {
    if (pending_.exchange(true)) return;
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_one();
  }
  // Like a timer source: only the first request since the last drain signals, so
  // that the loop starts its wait; it then drains when the wait ends.
  void wake_later() override {
    if (later_pending_.exchange(true)) return;
    std::lock_guard lock(mutex_);
    later_ = true;
    changed_.notify_one();
  }
  void quit(int status) override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    status_ = status;
    changed_.notify_one();
  }

 private:
  std::atomic<bool> pending_{false};
  std::atomic<bool> later_pending_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  bool later_ = false;
  bool quit_ = false;
  int status_ = 0;
};

}  // namespace bench_update
