// The dispatcher and the desktop_update thread, driven without a running
// application: calls are built by hand and answered into a recording responder.

#include "commands/handle_invoke.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/arg_error_cases.h"
#include "support/wait.h"
#include "test_support.h"

namespace zorvik::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::make_call;
using testing::RecordingResponder;

const json STATUS = json::parse(
    R"({"available":false,"current":"0.2.10","ready":false,"target":"windows-x86_64"})");

// The dispatcher with runs of its own around `body` (they outlive this call).
bool handle_invoke_with(platform::Invocation&& call, const DesktopUpdateBody& body) {
  // The runs object is a local and is destroyed on return, while a body may still be executing on
  // its thread. ReturnsBeforeAHeldBodyEnds relies on this: its first body is still held after this
  // function has returned.
  DesktopUpdateRuns runs(body);
  return handle_invoke(std::move(call), runs);
}

// Near misses differ from the two command names by one character, by case, by separator or by
// surrounding space. The dispatcher must return false and leave the responder untouched, so that
// the platform can still answer.
TEST(HandleInvoke, LeavesEveryOtherNameToThePlatform) {
  // The explicit lengths keep the embedded NULs in the last two names: "open_data_sync" has 14
  // characters, so 15 includes the NUL after it. A comparison that stopped at the first NUL would
  // take that name for the real command.
  const std::vector<std::string> names = {
      "",
      "open_data_syn",
      "open_data_syncc",
      "open_data_synd",
      "Open_data_sync",
      "OPEN_DATA_SYNC",
      "open-data-sync",
      " open_data_sync",
      "open_data_sync ",
      "desktop_updatE",
      "desktop-update",
      "desktop_updat",
      "plugin:event|listen",
      std::string("open_data_sync\0", 15),
      std::string("open_data\0sync", 14),
  };
  std::atomic<int> body_runs{0};
  test_support::Signal body_gone;
  {
    // Every copy of the body is gone once the test lets go of its own: no thread
    // was started that could still run it.
    const std::shared_ptr<void> watch(nullptr, [&](void*) { body_gone.notify(); });
    // Each copy of the lambda holds a reference to watch. A shared_ptr made from nullptr with a
    // deleter still runs that deleter when its last owner goes, which is what triggers body_gone.
    const DesktopUpdateBody body = [&, watch](platform::AppHandle, std::string) {
      ++body_runs;
      return util::Result<json>(STATUS);
    };
    for (const auto& name : names) {
      auto responder = std::make_shared<RecordingResponder>();
      EXPECT_FALSE(handle_invoke_with(
          make_call(name, json{{"platform", "douyin"}, {"action", "check"}}, responder), body))
          << name;
      EXPECT_FALSE(responder->wait(0ms)) << name;
      EXPECT_EQ(responder->attempts(), 0) << name;
    }
  }
  // Once the deleter has run, no copy of the body exists that could still start, so the zero
  // checked next is final and not merely early.
  EXPECT_EQ(body_gone.count(), 1);
  EXPECT_EQ(body_runs.load(), 0);
}

TEST(HandleInvoke, OpenDataSyncArgumentFailuresAreAnsweredBeforeReturning) {
  const auto cases = test_support::argument_error_cases("open_data_sync", "platform");
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    // The return value tells whether the name was taken, not whether the call succeeded: bad
    // arguments still give true, and the failure travels through the responder. The empty body
    // suffices because this command has no use for it.
    EXPECT_TRUE(handle_invoke_with(make_call("open_data_sync", c.args, responder), {}));
    // Synchronous: the answer is there before the dispatcher returned.
    auto answer = responder->wait(0ms);
    ASSERT_TRUE(answer) << c.text;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, json(c.text));
    // Equal thread ids show that the rejection was made on the caller's own stack, not by a worker
    // that happened to be quick.
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(responder->attempts(), 1);
  }
}

// Checks that the action reaches the body unchanged and that the body's result reaches the
// responder unchanged, both on one thread other than the caller's.
TEST(DesktopUpdate, AnswersTheBodysOutcomeFromAThreadOfItsOwn) {
  struct Case {
    json args;
    util::Result<json> outcome;
    bool ok;
    json answer;
  };
  // The rows cover an unrelated member of the wrong type, which is ignored, and the actions
  // "CHECK" and "", which reach the body as they are because judging them is the body's work.
  // Error texts with quotes, a backslash and a line break must arrive as the same string.
  const std::vector<Case> cases = {
      {json{{"action", "check"}}, STATUS, true, STATUS},
      {json{{"action", "check"}, {"platform", 1}}, STATUS, true, STATUS},
      {json{{"action", "prepare"}}, util::err("下载或校验失败：\"quoted\" back\\slash\nline"),
       false, json("下载或校验失败：\"quoted\" back\\slash\nline")},
      {json{{"action", "CHECK"}}, util::err("未知的更新动作：CHECK"), false,
       json("未知的更新动作：CHECK")},
      {json{{"action", ""}}, util::err("未知的更新动作："), false, json("未知的更新动作：")},
      {json{{"action", "check"}}, json{{"notes", "修复/改进"}}, true, json{{"notes", "修复/改进"}}},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    // Both promises are set before the body returns, and so before the answer is sent. After the
    // answer has been awaited, the get() calls below find their values ready. A second run of the
    // body would throw, since a promise takes one value.
    std::promise<std::string> seen_action;
    std::promise<std::thread::id> body_thread;
    // The body captures this iteration's locals by reference, so the answer has to be awaited
    // before the iteration ends.
    const DesktopUpdateBody body = [&](platform::AppHandle, std::string action) {
      seen_action.set_value(action);
      body_thread.set_value(std::this_thread::get_id());
      return c.outcome;
    };
    EXPECT_TRUE(handle_invoke_with(make_call("desktop_update", c.args, responder), body));
    auto answer = responder->wait(test_support::HANG_LIMIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.answer);
    EXPECT_EQ(seen_action.get_future().get(), c.args["action"].get<std::string>());
    const auto body_tid = body_thread.get_future().get();
    EXPECT_NE(body_tid, std::this_thread::get_id());
    // The thread that ran the body also delivers the answer; nothing hands it back to the caller's
    // thread.
    EXPECT_EQ(answer->thread, body_tid);
    EXPECT_EQ(responder->attempts(), 1);
  }
}

// Unlike open_data_sync, this command reports even bad arguments from another thread, so the test
// waits for each answer instead of expecting it on return.
TEST(DesktopUpdate, ArgumentFailuresRejectWithoutRunningTheBody) {
  const auto cases = test_support::argument_error_cases("desktop_update", "action");
  // Atomic because a body that did run would count on a worker thread while the test thread reads.
  std::atomic<int> body_runs{0};
  const DesktopUpdateBody body = [&](platform::AppHandle, std::string) {
    ++body_runs;
    return util::Result<json>(STATUS);
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(handle_invoke_with(make_call("desktop_update", c.args, responder), body));
    auto answer = responder->wait(test_support::HANG_LIMIT);
    ASSERT_TRUE(answer) << c.text;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, json(c.text));
    EXPECT_NE(answer->thread, std::this_thread::get_id());
  }
  EXPECT_EQ(body_runs.load(), 0);
}

TEST(DesktopUpdate, ReturnsBeforeAHeldBodyEnds) {
  std::promise<void> release;
  // A shared_future can be copied, so each copy of the body can carry its own handle to the same
  // release; a plain future would make the lambda move-only.
  auto released = release.get_future().share();
  const DesktopUpdateBody body = [released](platform::AppHandle, const std::string& action) {
    // Only "prepare" is held. The second call, with action "x", runs straight through and so shows
    // that one held run does not block another.
    if (action == "prepare") released.wait();
    return util::Result<json>(json(action));
  };
  auto first = std::make_shared<RecordingResponder>();
  auto second = std::make_shared<RecordingResponder>();
  // The first body stays held until the release below: a dispatcher that waited
  // for it would not return.
  auto dispatched = std::async(std::launch::async, [&] {
    return handle_invoke_with(make_call("desktop_update", json{{"action", "prepare"}}, first),
                              body) &&
           handle_invoke_with(make_call("desktop_update", json{{"action", "x"}}, second), body);
  });
  const bool returned = dispatched.wait_for(test_support::HANG_LIMIT) == std::future_status::ready;
  // The future from std::async blocks in its destructor until its task ends. Without this release,
  // a dispatcher stuck on the held body would turn the failed assertion below into a hang.
  if (!returned) release.set_value();
  ASSERT_TRUE(returned);
  EXPECT_TRUE(dispatched.get());
  auto answer = second->wait(test_support::HANG_LIMIT);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, json("x"));
  // Checked after the second answer has arrived and before the release, so the first call is shown
  // to be still open at that moment.
  EXPECT_FALSE(first->wait(0ms));
  release.set_value();
  answer = first->wait(test_support::HANG_LIMIT);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, json("prepare"));
}

TEST(DesktopUpdate, AValueTheWriterRefusesIsRejectedWithItsMessage) {
  auto responder = std::make_shared<RecordingResponder>();
  const DesktopUpdateBody body = [](platform::AppHandle, std::string) {
    // The json value accepts these bytes, which are not valid UTF-8, without complaint; the
    // library throws only when the value is serialised, after the body has returned successfully.
    return util::Result<json>(json{{"notes", std::string("\xff\xfe")}});
  };
  EXPECT_TRUE(
      handle_invoke_with(make_call("desktop_update", json{{"action", "check"}}, responder), body));
  auto answer = responder->wait(test_support::HANG_LIMIT);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  ASSERT_TRUE(answer->value.is_string());
  // rfind with position 0 tests for a prefix. Only the error's identifier is compared, so the
  // library's detailed wording after it may change.
  EXPECT_EQ(
      answer->value.get<std::string>().rfind("JSON error: [json.exception.type_error.316]", 0), 0u)
      << answer->value;
}

// Whatever escapes a run answers its call as failed, once, with the cause; the
// page has the cause, so standard error gets nothing.
TEST(DesktopUpdate, AnExceptionEscapingTheRunAnswersTheCallAsFailedOnce) {
  // Each row pairs a throwing action with the full expected text. The last one throws an int,
  // which has no what(), so the answer falls back to "unknown exception".
  const struct {
    std::function<void()> raise;
    std::string text;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, std::string(UPDATE_TASK_FAILED) + "boom"},
      {[] {
         // what() joins "thread" with the system's wording for the error code. That wording varies
         // by platform, so the expected text is taken from an equal exception instead of a
         // literal.
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                 "thread");
       },
       std::string(UPDATE_TASK_FAILED) +
           std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                             "thread")
               .what()},
      {[] { throw 5; }, std::string(UPDATE_TASK_FAILED) + "unknown exception"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    // The thread lets go of its copy of the body only after its outermost frame
    // has answered.
    test_support::Signal thread_done;
    ::testing::internal::CaptureStderr();
    {
      // The test's own reference ends with this block, leaving the running thread's copy as the
      // last one; the signal therefore marks the end of the thread's work, not of the dispatch.
      const std::shared_ptr<void> watch(nullptr, [&](void*) { thread_done.notify(); });
      EXPECT_TRUE(handle_invoke_with(
          make_call("desktop_update", json{{"action", "check"}}, responder),
          [watch, raise = c.raise](platform::AppHandle, std::string) -> util::Result<json> {
            raise();
            return json("unreachable");
          }));
    }
    // Waiting for the thread before ending the capture lets late output on standard error be
    // caught too. The result is asserted only after the capture has ended, since an early return
    // would leave standard error redirected for later tests.
    const bool done = thread_done.wait_for_count(1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << c.text;
    // No waiting is needed: the body's copy is released after the answer, so the answer must
    // already be there.
    const auto answer = responder->wait(0ms);
    ASSERT_TRUE(answer) << c.text;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, json(c.text));
    EXPECT_EQ(responder->attempts(), 1);
    EXPECT_EQ(err, "");
  }
}

}  // namespace
}  // namespace zorvik::commands
