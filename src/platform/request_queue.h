#pragma once

// The one FIFO queue that carries work from any thread to the event-loop thread.
// Once closed (the loop has ended) it accepts nothing, and the tasks still waiting
// are destroyed unrun, which fails any reply channel they hold.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class RequestQueue {
 public:
  using Task = std::function<void()>;

  // False once the queue is closed.
  bool push(Task task);
  // Takes every waiting task, oldest first.
  std::deque<Task> take_all();
  // Refuses further pushes and drops the waiting tasks (outside the lock).
  void close();
  bool closed() const;
  // How many tasks wait (tests use it to know a request has been queued).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
};

}  // namespace platform
