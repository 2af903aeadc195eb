/*
 * Rate-limits diagnostic lines by kind and passes them to a detached writer thread, the one place
 * that calls the sink. note() runs each line through the policy and queues what comes out, under
 * one mutex. The writer takes the queue in batches, calls the sink with the mutex released, and
 * turns overdue counts into summary lines once the queue is empty. The log and the thread each
 * hold the shared state by shared_ptr, so it lasts until both are done with it.
 */
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "util/thread.h"

namespace platform {

void write_to_stderr(const std::string& line) {
  const char* data = line.data();
  std::size_t left = line.size();
  // One write may take only part of the line, so the loop goes on from the first byte not yet
  // written.
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failed report
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

std::optional<std::string> LinePolicy::take(std::string_view kind, std::string line,
                                            Clock::time_point now) {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Kind{}).first;
  Kind& k = it->second;
  // `written` is never reset, so a kind gets its three immediate lines once. With lines at 0, 1,
  // 2, 3 and 4 s, the first three go out, two are held, and their summary falls due at 7 s, five
  // seconds after the last write.
  if (k.written < FIRST_LINES) {
    ++k.written;
    k.last_write = now;
    return line;
  }
  ++k.held;
  k.latest = std::move(line);
  return std::nullopt;
}

// Leaves `written` and `last_write` alone, so a kind held back by a full queue keeps whatever
// immediate lines it has left.
void LinePolicy::hold(std::string_view kind, std::string line) {
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) it = kinds_.emplace(std::string(kind), Kind{}).first;
  ++it->second.held;
  it->second.latest = std::move(line);
}

std::vector<std::string> LinePolicy::due(Clock::time_point now) {
  std::vector<std::string> lines;
  for (auto& [name, k] : kinds_) {
    if (k.held == 0 || now < k.last_write + SUMMARY_INTERVAL) continue;
    std::string line = k.latest;
    // The newline comes off so that the count lands on the same line as the text.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line + " (" + std::to_string(k.held) + " times since the last line)\n");
    k.held = 0;
    k.last_write = now;
  }
  return lines;
}

std::optional<LinePolicy::Clock::time_point> LinePolicy::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& [name, k] : kinds_) {
    if (k.held == 0) continue;
    const auto at = k.last_write + SUMMARY_INTERVAL;
    if (!next || at < *next) next = at;
  }
  return next;
}

struct DiagnosticLog::Shared {
  explicit Shared(DiagnosticSink out) : sink(std::move(out)) {}

  DiagnosticSink sink;
  std::mutex mutex;
  std::condition_variable wake;
  LinePolicy policy;
  std::deque<std::string> queue;
  bool stop = false;
  bool writer_started = false;
  bool writer_failed = false;

  // Holds the mutex except while the sink runs. A batch already taken is finished after a stop,
  // but lines still queued then are dropped.
  static void write_lines(const std::shared_ptr<Shared>& shared) noexcept {
    std::unique_lock lock(shared->mutex);
    while (!shared->stop) {
      // Summaries wait for an empty queue, so they follow the lines already queued.
      if (shared->queue.empty()) {
        for (std::string& line : shared->policy.due(LinePolicy::Clock::now()))
          shared->queue.push_back(std::move(line));
      }
      if (!shared->queue.empty()) {
        std::deque<std::string> lines;
        lines.swap(shared->queue);
        lock.unlock();
        for (const std::string& line : lines) {
          try {
            shared->sink(line);
          } catch (...) {
            // A failing sink loses its line, nothing more.
          }
        }
        lock.lock();
        // Lines or a stop may have arrived while the mutex was free, when no one was waiting for
        // the signal, so both are checked again before sleeping.
        continue;
      }
      if (const auto next = shared->policy.next_due()) {
        shared->wake.wait_until(lock, *next);
      } else {
        shared->wake.wait(lock);
      }
    }
  }
};

DiagnosticLog::DiagnosticLog(DiagnosticSink sink)
    : shared_(std::make_shared<Shared>(sink ? std::move(sink) : DiagnosticSink(write_to_stderr))) {}

DiagnosticLog::~DiagnosticLog() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
}

void DiagnosticLog::note(std::string_view kind, std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->writer_failed) return;
    if (shared_->queue.size() >= MAX_QUEUED_LINES) {
      shared_->policy.hold(kind, std::move(line));
    } else if (auto out = shared_->policy.take(kind, std::move(line), LinePolicy::Clock::now())) {
      shared_->queue.push_back(std::move(*out));
    }
    if (!shared_->writer_started) {
      // Detached on purpose: it may sit in a write that never returns, and the
      // process must still be able to end without waiting for it.
      const util::Result<void> started = util::start_detached(
          util::start_thread, [shared = shared_] { Shared::write_lines(shared); },
          util::ThreadOptions{.stack_size = 0, .name = "diagnostics"});
      if (!started) {
        // No thread, no lines: the loop thread must not write them itself.
        shared_->writer_failed = true;
        shared_->queue.clear();
        return;
      }
      shared_->writer_started = true;
    }
  }
  shared_->wake.notify_one();
}

}  // namespace platform
