#include "platform/request_queue.h"

#include <utility>

namespace platform {

bool RequestQueue::push(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  return true;
}

std::deque<RequestQueue::Task> RequestQueue::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(tasks_, {});
}

void RequestQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed here, outside the lock: a task's captures may push or wait on other locks.
}

std::size_t RequestQueue::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

bool RequestQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace platform
