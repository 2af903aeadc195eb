// The progress relay: every reported chunk becomes exactly one event with the same
// payload, in order, sent from the relay's thread; a sink that stalls never stalls
// the reporting thread; flush() and the destructor hand over everything reported.

#include "update/progress_relay.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using zorvik::update::ProgressRelay;

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> wire;  // "<event> <compact payload>"
  std::vector<std::thread::id> threads;

  zorvik::update::EventSink sink() {
    return [this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(mutex);
      wire.push_back(std::string(event) + " " + payload.dump());
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return wire;
  }
};

std::string progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  return "zorvik-update-progress {\"downloaded\":" + std::to_string(downloaded) +
         ",\"total\":" + (total ? std::to_string(*total) : "null") + ",\"version\":\"1.2.3\"}";
}

TEST(ProgressRelay, EveryReportBecomesOneEventInOrderOffTheReportingThread) {
  constexpr std::uint64_t COUNT = 5000;
  Recorder recorder;
  std::vector<std::string> expected;
  {
    ProgressRelay relay(recorder.sink(), "1.2.3");
    relay.flush();  // nothing reported: returns at once
    EXPECT_TRUE(recorder.taken().empty());
    for (std::uint64_t i = 1; i <= COUNT; ++i) {
      // A zero-length chunk repeats the count; a response without a length has no total.
      const std::uint64_t downloaded = i == 7 ? (i - 1) * 10 : i * 10;
      const std::optional<std::uint64_t> total =
          i % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(COUNT * 10);
      relay.report(downloaded, total);
      expected.push_back(progress(downloaded, total));
      if (i == COUNT / 2) {
        relay.flush();
        EXPECT_EQ(recorder.taken().size(), COUNT / 2);
      }
    }
    // The rest goes out when the relay ends, without a flush.
  }
  EXPECT_EQ(recorder.taken(), expected);
  for (const auto& id : recorder.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ProgressRelay, AStalledSinkDoesNotHoldTheReporterBack) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::vector<std::uint64_t> seen;
  ProgressRelay relay(
      [&](std::string_view, const nlohmann::json& payload) {
        if (calls++ == 0) {
          entered.set_value();
          released.wait();
        }
        seen.push_back(payload["downloaded"].get<std::uint64_t>());
      },
      "1.2.3");
  relay.report(1, std::nullopt);
  entered.get_future().wait();
  // The sink is stuck in its first event; every further report still returns.
  for (std::uint64_t i = 2; i <= 20000; ++i) relay.report(i, std::nullopt);
  release.set_value();
  relay.flush();
  ASSERT_EQ(seen.size(), 20000u);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
}

}  // namespace
