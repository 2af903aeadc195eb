// The platform's lines on standard error: how many of each kind get through, and
// that handing one over never waits for the writer.

#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "fixture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = LinePolicy::Clock;

TEST(LinePolicy, FirstLinesThenOneCountPerIntervalForEachKind) {
  LinePolicy policy;
  const Clock::time_point t0{};
  const auto interval = LinePolicy::SUMMARY_INTERVAL;
  std::vector<std::string> written;
  for (int i = 0; i < 10; ++i)
    if (auto line = policy.take("a", "a" + std::to_string(i) + "\n", t0)) written.push_back(*line);
  EXPECT_EQ(written, (std::vector<std::string>{"a0\n", "a1\n", "a2\n"}));
  // Another kind has its own first lines.
  EXPECT_EQ(policy.take("b", "b0\n", t0), "b0\n");

  EXPECT_EQ(policy.next_due(), t0 + interval);
  EXPECT_TRUE(policy.due(t0 + interval - 1ms).empty());
  EXPECT_EQ(policy.due(t0 + interval),
            std::vector<std::string>{"a9 (7 times since the last line)\n"});
  EXPECT_EQ(policy.next_due(), std::nullopt);  // nothing held

  // Held again right after a count: the next count waits a whole interval.
  EXPECT_EQ(policy.take("a", "a10\n", t0 + interval), std::nullopt);
  policy.hold("a", "a11\n");
  EXPECT_TRUE(policy.due(t0 + 2 * interval - 1ms).empty());
  EXPECT_EQ(policy.due(t0 + 2 * interval),
            std::vector<std::string>{"a11 (2 times since the last line)\n"});
}

TEST(DiagnosticLog, NoteNeverWaitsForABlockedWriter) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  testing::LineRecorder recorder;
  const DiagnosticSink record = recorder.sink();
  std::promise<void> entered;
  auto first = std::make_shared<std::atomic<bool>>(true);
  DiagnosticLog log([&, record, released, first](const std::string& line) {
    record(line);
    // Like stderr as a pipe that nobody reads: the first write never returns
    // until the test lets it.
    if (first->exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  log.note("kind", "first");
  entered.get_future().wait();
  // Were note() to wait for the writer, this would never end.
  for (int i = 0; i < 100000; ++i) log.note("kind" + std::to_string(i % 100), "more");
  release.set_value();
  // The writer catches up with what was queued: one line per kind up to the limit.
  const auto lines = recorder.wait_for(1 + DiagnosticLog::MAX_QUEUED_LINES);
  EXPECT_EQ(lines.front(), "first\n");
  EXPECT_GE(lines.size(), 1 + DiagnosticLog::MAX_QUEUED_LINES);
}

}  // namespace
}  // namespace platform
