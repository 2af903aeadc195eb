#pragma once

// The one FIFO queue that carries work from any thread to the event-loop thread:
// tasks, and events on their way to the pages. Events wait in a list of their own,
// so that the loop can hand a run of them to each page at once, while every task
// remembers how many events were queued before it, so that neither overtakes the
// other. Once closed (the loop has ended) it accepts nothing, and what still waits
// is destroyed unrun, which fails any reply channel a task holds.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform {

struct PendingEvent {
  std::string name;
  nlohmann::json payload;  // as the emitter gave it: the loop writes it out
};

class RequestQueue {
 public:
  using Task = std::function<void()>;

  struct QueuedTask {
    Task task;
    // How many of the turn's events were queued before this task: they go first.
    std::size_t events_before = 0;
  };
  // Everything that waited, oldest first.
  struct Turn {
    std::deque<QueuedTask> tasks;
    std::vector<PendingEvent> events;
  };

  // False once the queue is closed.
  bool push(Task task);
  bool push_event(PendingEvent event);
  Turn take_all();
  // Refuses further pushes and drops what waits (outside the lock).
  void close();
  bool closed() const;
  // How many tasks and events wait (tests use it to know a request has been queued).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  Turn waiting_;
  bool closed_ = false;
};

}  // namespace platform
