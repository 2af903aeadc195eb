// How many desktop_update runs pages can have going at once, for each window and
// each kind of action, and what a call beyond that, or one that gets no thread, is
// answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/handle_invoke.h"
#include "support/fake_thread_start.h"
#include "support/wait.h"
#include "test_support.h"

namespace zorvik::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::make_call;
using testing::RecordingResponder;
using Kind = DesktopUpdateRuns::Kind;
using test_support::HANG_LIMIT;

constexpr int PER_KIND = static_cast<int>(DesktopUpdateRuns::RUNS_PER_KIND);

// A body that holds the runs of the actions in `held` until the test lets them go
// (the others answer their action at once), on threads as in the program, counted
// as they end. Lets every run go, and waits for its thread, before it goes itself,
// also when a test stops early.
struct HeldBody {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, int> entered;
  bool released = false;
  test_support::FakeThreadStart threads;

  HeldBody() = default;
  HeldBody(const HeldBody&) = delete;
  HeldBody& operator=(const HeldBody&) = delete;
  ~HeldBody() {
    release();
    EXPECT_TRUE(threads.wait_all_ended());
  }

  DesktopUpdateBody body(std::vector<std::string> held) {
    return [this, held](platform::AppHandle, std::string action) -> util::Result<json> {
      std::unique_lock lock(mutex);
      ++entered[action];
      cv.notify_all();
      if (std::find(held.begin(), held.end(), action) != held.end())
        cv.wait(lock, [&] { return released; });
      return json(action);
    };
  }
  bool wait_entered(const std::string& action, int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, HANG_LIMIT, [&] { return entered[action] >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

std::shared_ptr<RecordingResponder> start(DesktopUpdateRuns& runs, const json& args,
                                          const std::string& window) {
  auto responder = std::make_shared<RecordingResponder>();
  EXPECT_TRUE(handle_invoke(make_call("desktop_update", args, responder, window), runs));
  return responder;
}

// Refused before start() returned, with the bound's text.
void expect_refused(const std::shared_ptr<RecordingResponder>& responder, const json& args) {
  const auto answer = responder->wait(0ms);
  ASSERT_TRUE(answer) << args;
  EXPECT_FALSE(answer->ok) << args;
  EXPECT_EQ(answer->value, json(TOO_MANY_UPDATE_RUNS)) << args;
}

// A refusal comes before start() returns, and no run answers with the bound's text.
bool refused(const std::shared_ptr<RecordingResponder>& responder) {
  const auto answer = responder->wait(0ms);
  return answer && answer->value == json(TOO_MANY_UPDATE_RUNS);
}

// The back-office page in "sync" holds four preparations (as if all waited for the
// prepare lock); the workspace in "main" still installs and checks at once.
TEST(DesktopUpdateRuns, PreparationsHeldInOneWindowHoldUpNeitherInstallNorCheckNorOtherWindows) {
  HeldBody held;
  std::vector<std::shared_ptr<RecordingResponder>> preparing;
  {
    DesktopUpdateRuns runs(held.body({"prepare"}), held.threads.start());
    for (int i = 0; i < PER_KIND; ++i) {
      preparing.push_back(start(runs, json{{"action", "prepare"}}, "sync"));
      ASSERT_FALSE(refused(preparing.back())) << i;
    }
    ASSERT_TRUE(held.wait_entered("prepare", PER_KIND));

    for (const char* window : {"main", "sync"}) {
      for (const char* action : {"install", "check"}) {
        const auto answer = start(runs, json{{"action", action}}, window)->wait(HANG_LIMIT);
        ASSERT_TRUE(answer) << action << " from " << window;
        EXPECT_TRUE(answer->ok) << action << " from " << window << ": " << answer->value;
        EXPECT_EQ(answer->value, json(action));
      }
    }
    // The sync window's share of preparations is used up; the main window's is not.
    expect_refused(start(runs, json{{"action", "prepare"}}, "sync"), "prepare from sync");
    preparing.push_back(start(runs, json{{"action", "prepare"}}, "main"));
    ASSERT_FALSE(refused(preparing.back()));
    ASSERT_TRUE(held.wait_entered("prepare", PER_KIND + 1));
    EXPECT_EQ(runs.running("sync", Kind::prepare), DesktopUpdateRuns::RUNS_PER_KIND);
    EXPECT_EQ(runs.running("main", Kind::prepare), 1u);
  }  // the runs outlive the object that started them
  held.release();
  for (const auto& responder : preparing) {
    const auto answer = responder->wait(HANG_LIMIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, json("prepare"));
  }
  EXPECT_TRUE(held.threads.wait_all_ended());
}

TEST(DesktopUpdateRuns, EachKindHasItsOwnBoundInEachWindow) {
  const struct {
    Kind kind;
    json args;
    std::vector<json> also_refused;  // other calls of the same kind
  } cases[] = {
      {Kind::check, json{{"action", "check"}}, {}},
      {Kind::prepare, json{{"action", "prepare"}}, {}},
      {Kind::install, json{{"action", "install"}}, {}},
      {Kind::other,
       json{{"action", "Check"}},
       {json{{"action", "prepare "}}, json::object(), json{{"action", 5}}}},
  };
  const std::vector<json> every_kind = {json{{"action", "check"}}, json{{"action", "prepare"}},
                                        json{{"action", "install"}}, json{{"action", "x"}}};
  for (const auto& c : cases) {
    HeldBody held;
    std::vector<std::shared_ptr<RecordingResponder>> running;
    {
      DesktopUpdateRuns runs(held.body({"check", "prepare", "install", "Check", "x"}),
                             held.threads.start());
      const std::string action = c.args["action"];
      for (int i = 0; i < PER_KIND; ++i) {
        running.push_back(start(runs, c.args, "sync"));
        ASSERT_FALSE(refused(running.back())) << c.args << " " << i;
      }
      ASSERT_TRUE(held.wait_entered(action, PER_KIND)) << c.args;
      expect_refused(start(runs, c.args, "sync"), c.args);
      for (const auto& args : c.also_refused) expect_refused(start(runs, args, "sync"), args);
      EXPECT_EQ(runs.running("sync", c.kind), DesktopUpdateRuns::RUNS_PER_KIND);

      // Every other kind in the same window, and the same kind in another, still runs.
      for (const auto& args : every_kind) {
        if (args == c.args || (c.kind == Kind::other && args["action"] == "x")) continue;
        running.push_back(start(runs, args, "sync"));
        ASSERT_FALSE(refused(running.back())) << args << " beside " << c.args;
        ASSERT_TRUE(held.wait_entered(args["action"].get<std::string>(), 1))
            << args << " beside " << c.args;
      }
      running.push_back(start(runs, c.args, "main"));
      ASSERT_FALSE(refused(running.back())) << c.args;
      ASSERT_TRUE(held.wait_entered(action, PER_KIND + 1)) << c.args;
      EXPECT_EQ(runs.running("main", c.kind), 1u);
      EXPECT_EQ(runs.running(), running.size());
    }
    held.release();
    for (const auto& responder : running) {
      const auto answer = responder->wait(HANG_LIMIT);
      ASSERT_TRUE(answer);
      EXPECT_TRUE(answer->ok) << answer->value;
    }
    EXPECT_TRUE(held.threads.wait_all_ended());
  }
}

// A window's slot comes back when its run ends, however it ends: more runs than
// the bound, one after another, all run.
TEST(DesktopUpdateRuns, SlotsComeBackHoweverARunEnds) {
  const struct {
    const char* name;
    json args;
    DesktopUpdateBody body;
    json answer;
  } cases[] = {
      {"answered", json{{"action", "prepare"}},
       [](platform::AppHandle, std::string) -> util::Result<json> { return json("ready"); },
       json("ready")},
      {"failed", json{{"action", "install"}},
       [](platform::AppHandle, std::string) -> util::Result<json> {
         return util::err("下载或校验失败：x");
       },
       json("下载或校验失败：x")},
      {"threw", json{{"action", "prepare"}},
       [](platform::AppHandle, std::string) -> util::Result<json> {
         throw std::runtime_error("boom");
       },
       json(std::string(UPDATE_TASK_FAILED) + "boom")},
      {"bad argument",
       json{{"action", 1}},
       {},
       json("invalid args `action` for command `desktop_update`: invalid type: integer `1`, "
            "expected a string")},
  };
  for (const auto& c : cases) {
    HeldBody ends;
    DesktopUpdateRuns runs(c.body, ends.threads.start());
    for (int i = 0; i < 2 * PER_KIND + 1; ++i) {
      const auto responder = start(runs, c.args, "sync");
      ASSERT_FALSE(refused(responder)) << c.name << " " << i;
      // The answer leaves before the thread ends.
      ASSERT_TRUE(ends.threads.wait_ended(i + 1)) << c.name;
      const auto answer = responder->wait(0ms);
      ASSERT_TRUE(answer) << c.name << " " << i;
      EXPECT_EQ(answer->value, c.answer) << c.name << " " << i;
      EXPECT_EQ(responder->attempts(), 1) << c.name << " " << i;
    }
    EXPECT_EQ(runs.running(), 0u) << c.name;
  }
}

TEST(DesktopUpdateRuns, AThreadThatCannotStartIsAnsweredWithItsCause) {
  int body_runs = 0;
  test_support::FakeThreadStart no_threads{{test_support::ThreadAnswer::refuse}};
  test_support::Signal body_gone;
  {
    const std::shared_ptr<void> watch(nullptr, [&](void*) { body_gone.notify(); });
    DesktopUpdateRuns runs(
        [&, watch](platform::AppHandle, std::string) -> util::Result<json> {
          ++body_runs;
          return json("ran");
        },
        no_threads.start());
    // More calls than the bound: a refused thread gives its slot back at once.
    for (int i = 0; i < 2 * PER_KIND + 1; ++i) {
      for (const char* action : {"check", "prepare", "install", "x"}) {
        const auto responder = start(runs, json{{"action", action}}, "main");
        const auto answer = responder->wait(0ms);
        ASSERT_TRUE(answer) << action;
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, json(std::string(UPDATE_THREAD_FAILED) +
                                      "Resource temporarily unavailable (os error 11)"));
        EXPECT_EQ(responder->attempts(), 1);
        EXPECT_EQ(runs.running(), 0u);
      }
    }
  }
  const auto asked = no_threads.asked();
  EXPECT_EQ(asked.size(), 4u * (2 * PER_KIND + 1));
  for (const util::ThreadOptions& options : asked) EXPECT_EQ(options.name, "desktop_update");
  EXPECT_EQ(body_runs, 0);
  EXPECT_EQ(body_gone.count(), 1);
}

}  // namespace
}  // namespace zorvik::commands
