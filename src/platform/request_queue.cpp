/*
 * Takes the one mutex in every method, so pushes from several threads fall into a single order.
 * Taking and closing swap both lists out together, which keeps each task's event count true for
 * its own batch.
 */
#include "platform/request_queue.h"

#include <utility>

namespace platform {

bool RequestQueue::push(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // With two events waiting, the task records 2; a third event pushed later stays behind it.
  waiting_.tasks.push_back(QueuedTask{std::move(task), waiting_.events.size()});
  return true;
}

bool RequestQueue::push_event(PendingEvent event) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  waiting_.events.push_back(std::move(event));
  return true;
}

RequestQueue::Turn RequestQueue::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(waiting_, {});
}

void RequestQueue::close() {
  Turn dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped = std::exchange(waiting_, {});
  }
  // Destroyed here, outside the lock: a task's captures may push or wait on other locks.
}

std::size_t RequestQueue::size() const {
  std::lock_guard lock(mutex_);
  return waiting_.tasks.size() + waiting_.events.size();
}

bool RequestQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace platform
