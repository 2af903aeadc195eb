#pragma once

// The one fake of util::ThreadStart. It records what each start asked for and
// answers it as the test planned: run the body on a real thread (through
// util::start_thread, with the options asked for), hold the body unrun for the test
// to run where it likes, refuse as the system does when it has no thread to give,
// or run the body at once on the calling thread and hand back that very thread,
// which cannot wait for itself: its join fails (EDEADLK). Join that one, never
// detach it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/thread.h"

namespace test_support {

enum class ThreadAnswer { run, hold, refuse, unjoinable };

class FakeThreadStart {
 public:
  // The i-th start gets answers[i]; every start past the end gets the last answer.
  explicit FakeThreadStart(std::vector<ThreadAnswer> answers = {ThreadAnswer::run});
  FakeThreadStart(const FakeThreadStart&) = delete;
  FakeThreadStart& operator=(const FakeThreadStart&) = delete;
  // Waits for the bodies it ran, which may use what the test owns; a body still
  // running after HANG_LIMIT ends the program.
  ~FakeThreadStart();

  // The seam; it refers to this object.
  util::ThreadStart start();

  // A refusal carries the system's text for EAGAIN unless the test gives another.
  std::string refusal;

  // Every start asked of the seam, refused ones included, in order.
  std::vector<util::ThreadOptions> asked() const;
  // The held bodies, in the order of their starts; the test takes them over.
  std::vector<std::function<void()>> take_held();
  // Bodies run and ended (their captures released too). True once `n` have ended;
  // false after HANG_LIMIT.
  bool wait_ended(std::size_t n);
  // True once every body run so far has ended; false after HANG_LIMIT.
  bool wait_all_ended();

 private:
  util::Result<util::Thread> answer(std::function<void()> body, const util::ThreadOptions& options);

  const std::vector<ThreadAnswer> answers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<util::ThreadOptions> asked_;
  std::vector<std::function<void()>> held_;
  std::size_t started_ = 0;
  std::size_t ended_ = 0;
};

}  // namespace test_support
