#pragma once

// Lines on standard error about what the platform dropped or survived. Pages
// decide how often these happen, so every kind of line is rate-limited, and the
// writing happens on a thread of the log's own: the loop thread only hands a line
// over, and a pipe that nobody reads can never stall it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"

namespace platform {

// Writes to file descriptor 2 directly, past stdio's lock, so that a writer
// blocked here holds nothing another thread could need.
void write_to_stderr(const std::string& line);

// Which lines of each kind reach the sink: the first FIRST_LINES as they come,
// then only a count of the rest, written at most once every SUMMARY_INTERVAL.
class LinePolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t FIRST_LINES = 3;
  static constexpr Clock::duration SUMMARY_INTERVAL = std::chrono::seconds(5);

  // The line to write now, or nothing when it is only counted.
  std::optional<std::string> take(std::string_view kind, std::string line, Clock::time_point now);
  // Counts the line without writing it (the writer is behind).
  void hold(std::string_view kind, std::string line);
  // The count lines due at `now`, each "<latest line> (<n> times since the last line)".
  std::vector<std::string> due(Clock::time_point now);
  // When the next count line falls due, if any is pending.
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Kind {
    std::size_t written = 0;
    std::size_t held = 0;  // counted since the last line of this kind
    std::string latest;
    Clock::time_point last_write{};
  };
  std::map<std::string, Kind, std::less<>> kinds_;
};

class DiagnosticLog {
 public:
  explicit DiagnosticLog(DiagnosticSink sink = write_to_stderr);
  // Stops the writer thread once its current write returns; never waits for it.
  ~DiagnosticLog();
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Any thread; never waits for the sink. `kind` groups lines for the rate limit.
  void note(std::string_view kind, std::string line);

  // Lines waiting for the sink beyond this many are counted instead of queued.
  static constexpr std::size_t MAX_QUEUED_LINES = 64;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
