#include "update/prepare_lock.h"

namespace zorvik::update {

PrepareLock::Guard PrepareLock::acquire() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return now_serving_ == ticket; });
  return Guard(this);
}

bool PrepareLock::busy() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ != now_serving_;
}

std::uint64_t PrepareLock::waiters() const {
  std::lock_guard lock(mutex_);
  const std::uint64_t taken = next_ticket_ - now_serving_;
  return taken == 0 ? 0 : taken - 1;
}

void PrepareLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++now_serving_;
  }
  // Every waiter checks its own ticket; only the next one in line goes on.
  turn_.notify_all();
}

void PrepareLock::Guard::release() {
  if (lock_ != nullptr) {
    lock_->unlock();
    lock_ = nullptr;
  }
}

}  // namespace zorvik::update
