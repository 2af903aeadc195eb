// How many desktop_update runs pages can have going at once, and what a call
// beyond that, or one that gets no thread, is answered.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/handle_invoke.h"
#include "test_support.h"

namespace zorvik::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::make_call;
using testing::RecordingResponder;

// A body that holds every run until the test lets them all go, and counts entries.
struct HeldBody {
  std::mutex mutex;
  std::condition_variable cv;
  int entered = 0;
  bool released = false;

  DesktopUpdateBody body() {
    return [this](platform::AppHandle, std::string action) -> util::Result<json> {
      std::unique_lock lock(mutex);
      ++entered;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      return json(action);
    };
  }
  void wait_entered(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }

  // Threads as in the program, with a count of the runs that have ended (slot given back).
  int ended = 0;
  DesktopUpdateRuns::ThreadStart threads() {
    return [this](std::function<void()> run) {
      std::thread([this, run = std::move(run)] {
        run();
        std::lock_guard lock(mutex);
        ++ended;
        cv.notify_all();
      }).detach();
    };
  }
  void wait_ended(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended >= n; });
  }
};

std::shared_ptr<RecordingResponder> start(DesktopUpdateRuns& runs, const json& args) {
  auto responder = std::make_shared<RecordingResponder>();
  EXPECT_TRUE(handle_invoke(make_call("desktop_update", args, responder), runs));
  return responder;
}

TEST(DesktopUpdateRuns, CallsBeyondTheBoundAreRefusedAtOnceAndChecksKeepSlotsOfTheirOwn) {
  HeldBody held;
  DesktopUpdateRuns runs(held.body(), held.threads());
  std::vector<std::shared_ptr<RecordingResponder>> running;
  // Preparations (and everything that is not a check) fill their slots...
  for (std::size_t i = 0; i < DesktopUpdateRuns::MAX_OTHERS; ++i)
    running.push_back(start(runs, json{{"action", i % 2 == 0 ? "prepare" : "install"}}));
  held.wait_entered(static_cast<int>(DesktopUpdateRuns::MAX_OTHERS));
  const struct {
    json args;
  } beyond[] = {{json{{"action", "prepare"}}}, {json{{"action", "Check"}}}, {json::object()}};
  for (const auto& c : beyond) {
    const auto refused = start(runs, c.args);
    const auto answer = refused->wait(0ms);  // answered before start() returned
    ASSERT_TRUE(answer) << c.args;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, json(TOO_MANY_UPDATE_RUNS));
  }
  // ...and a check still starts at once, up to its own bound.
  for (std::size_t i = 0; i < DesktopUpdateRuns::MAX_CHECKS; ++i)
    running.push_back(start(runs, json{{"action", "check"}}));
  held.wait_entered(
      static_cast<int>(DesktopUpdateRuns::MAX_OTHERS + DesktopUpdateRuns::MAX_CHECKS));
  const auto fifth_check = start(runs, json{{"action", "check"}});
  ASSERT_TRUE(fifth_check->wait(0ms));
  EXPECT_EQ(fifth_check->wait(0ms)->value, json(TOO_MANY_UPDATE_RUNS));
  EXPECT_EQ(runs.running(), DesktopUpdateRuns::MAX_OTHERS + DesktopUpdateRuns::MAX_CHECKS);

  held.release();
  for (const auto& responder : running) {
    const auto answer = responder->wait(60s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
  }
  // Every slot comes back once its run has ended.
  held.wait_ended(static_cast<int>(running.size()));
  EXPECT_EQ(runs.running(), 0u);
  const auto again = start(runs, json{{"action", "prepare"}});
  const auto answer = again->wait(60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, json("prepare"));
  held.wait_ended(static_cast<int>(running.size()) + 1);  // no thread outlives `held`
}

TEST(DesktopUpdateRuns, AThreadThatCannotStartIsAnsweredAsAFailure) {
  int body_runs = 0;
  DesktopUpdateRuns runs(
      [&](platform::AppHandle, std::string) -> util::Result<json> {
        ++body_runs;
        return json("ran");
      },
      [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  for (const char* action : {"check", "prepare"}) {
    const auto responder = start(runs, json{{"action", action}});
    const auto answer = responder->wait(0ms);
    ASSERT_TRUE(answer) << action;
    EXPECT_FALSE(answer->ok);
    ASSERT_TRUE(answer->value.is_string());
    EXPECT_EQ(answer->value.get<std::string>().rfind(UPDATE_THREAD_FAILED, 0), 0u) << answer->value;
    EXPECT_EQ(runs.running(), 0u);  // the slot went back with the refused run
  }
  EXPECT_EQ(body_runs, 0);
}

}  // namespace
}  // namespace zorvik::commands
