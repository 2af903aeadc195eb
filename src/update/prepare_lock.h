#pragma once

// The lock that lets one preparation work at a time. Waiters are served first
// come, first served (a ticket lock): a release hands the lock to the longest
// waiter, so no newcomer can slip in between.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorvik::update {

class PrepareLock {
 public:
  // Holds the lock until destroyed (or moved from). Every exit gives it back once.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    // Gives the lock back early; later calls and the destructor do nothing.
    void release();

   private:
    friend class PrepareLock;
    explicit Guard(PrepareLock* lock) : lock_(lock) {}
    PrepareLock* lock_;
  };

  PrepareLock() = default;
  PrepareLock(const PrepareLock&) = delete;
  PrepareLock& operator=(const PrepareLock&) = delete;

  // Blocks until it is the caller's turn.
  [[nodiscard]] Guard acquire();

  // Held or waited for (for tests and diagnostics).
  bool busy() const;
  // Callers waiting for their turn, the holder not counted (for tests that must
  // know a preparation is queued).
  std::uint64_t waiters() const;

 private:
  void unlock();

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

}  // namespace zorvik::update
