#pragma once

// The one way the program starts a thread. A thread that cannot be had (a task
// limit, no memory for its stack) is a value carrying the system's text, never an
// exception and never the end of the process; the body is then released unrun.
// Code that starts threads takes a ThreadStart, so tests can refuse or record.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

struct ThreadOptions {
  // 0 keeps the system's default.
  std::size_t stack_size = 0;
  // Shown by debuggers and profilers; Linux keeps the first 15 bytes.
  std::string name;
};

// A started thread. Joined when destroyed, unless detached first.
class Thread {
 public:
  Thread() = default;
  explicit Thread(pthread_t handle) : handle_(handle), joinable_(true) {}
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return joinable_; }
  // Waits for the thread, without time limit. A wait the system refuses (the
  // thread is the caller itself, or no thread) carries the system's text. Either
  // way the Thread is no longer joinable, and a later join or detach does nothing.
  Result<void> join();
  // The thread runs on by itself; its body must own everything it uses.
  void detach();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

// For an owner whose thread reads the owner: waits for the thread, and when the
// system refuses the wait (after which nothing the owner frees is safe) writes
// "failed to join on <what>: <system's text>" to stderr and aborts.
void join_or_abort(Thread& thread, std::string_view what);

using ThreadStart =
    std::function<Result<Thread>(std::function<void()> body, const ThreadOptions& options)>;

// Starts `body` on a new system thread. `body` is the thread's outermost frame: an
// exception escaping it ends the process, so bodies catch what they can throw.
Result<Thread> start_thread(std::function<void()> body, const ThreadOptions& options = {});

// Starts and detaches at once.
Result<void> start_detached(const ThreadStart& start, std::function<void()> body,
                            const ThreadOptions& options = {});

}  // namespace util
