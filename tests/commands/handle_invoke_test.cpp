// The dispatcher and the desktop_update thread, driven without a running
// application: calls are built by hand and answered into a recording responder.

#include "commands/handle_invoke.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  DesktopUpdateRuns runs(body);
  return handle_invoke(std::move(call), runs);
}

TEST(HandleInvoke, LeavesEveryOtherNameToThePlatform) {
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
  const DesktopUpdateBody body = [&](platform::AppHandle, std::string) {
    ++body_runs;
    return util::Result<json>(STATUS);
  };
  for (const auto& name : names) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(handle_invoke_with(
        make_call(name, json{{"platform", "douyin"}, {"action", "check"}}, responder), body))
        << name;
    EXPECT_FALSE(responder->wait(0ms)) << name;
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(body_runs.load(), 0);
}

TEST(HandleInvoke, OpenDataSyncArgumentFailuresAreAnsweredBeforeReturning) {
  struct Case {
    platform::ArgsBody args;
    std::string text;
  };
  const std::string prefix = "invalid args `platform` for command `open_data_sync`: ";
  const std::vector<Case> cases = {
      {json::object(), prefix + "command open_data_sync missing required key platform"},
      {json{{"Platform", "douyin"}},
       prefix + "command open_data_sync missing required key platform"},
      {json(nullptr), prefix + "command open_data_sync missing required key platform"},
      {std::vector<std::uint8_t>{1, 2}, prefix + "command open_data_sync expected a value for key "
                                                 "platform but the IPC call used a bytes payload"},
      {json{{"platform", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {json{{"platform", json::array()}}, prefix + "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(handle_invoke_with(make_call("open_data_sync", c.args, responder), {}));
    // Synchronous: the answer is there before the dispatcher returned.
    auto answer = responder->wait(0ms);
    ASSERT_TRUE(answer) << c.text;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, json(c.text));
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(responder->attempts(), 1);
  }
}

TEST(DesktopUpdate, AnswersTheBodysOutcomeFromAThreadOfItsOwn) {
  struct Case {
    json args;
    util::Result<json> outcome;
    bool ok;
    json answer;
  };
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
    std::promise<std::string> seen_action;
    std::promise<std::thread::id> body_thread;
    const DesktopUpdateBody body = [&](platform::AppHandle, std::string action) {
      seen_action.set_value(action);
      body_thread.set_value(std::this_thread::get_id());
      return c.outcome;
    };
    EXPECT_TRUE(handle_invoke_with(make_call("desktop_update", c.args, responder), body));
    auto answer = responder->wait(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.answer);
    EXPECT_EQ(seen_action.get_future().get(), c.args["action"].get<std::string>());
    const auto body_tid = body_thread.get_future().get();
    EXPECT_NE(body_tid, std::this_thread::get_id());
    EXPECT_EQ(answer->thread, body_tid);
    EXPECT_EQ(responder->attempts(), 1);
  }
}

TEST(DesktopUpdate, ArgumentFailuresRejectWithoutRunningTheBody) {
  struct Case {
    platform::ArgsBody args;
    std::string reason;
  };
  const std::string missing = "command desktop_update missing required key action";
  const std::vector<Case> cases = {
      {json::object(), missing},
      {json(nullptr), missing},
      {json::array({"check"}), missing},
      {json{{"Action", "check"}}, missing},
      {std::vector<std::uint8_t>{'c'},
       "command desktop_update expected a value for key action but the IPC call used a bytes "
       "payload"},
      {json{{"action", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"action", nullptr}}, "invalid type: null, expected a string"},
      {json{{"action", true}}, "invalid type: boolean `true`, expected a string"},
      {json{{"action", 2.5}}, "invalid type: floating point `2.5`, expected a string"},
      {json{{"action", json::object()}}, "invalid type: map, expected a string"},
  };
  std::atomic<int> body_runs{0};
  const DesktopUpdateBody body = [&](platform::AppHandle, std::string) {
    ++body_runs;
    return util::Result<json>(STATUS);
  };
  for (const auto& c : cases) {
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_TRUE(handle_invoke_with(make_call("desktop_update", c.args, responder), body));
    auto answer = responder->wait(5s);
    ASSERT_TRUE(answer) << c.reason;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value,
              json("invalid args `action` for command `desktop_update`: " + c.reason));
    EXPECT_NE(answer->thread, std::this_thread::get_id());
  }
  EXPECT_EQ(body_runs.load(), 0);
}

TEST(DesktopUpdate, ReturnsBeforeAHeldBodyEnds) {
  std::promise<void> release;
  auto released = release.get_future().share();
  const DesktopUpdateBody body = [released](platform::AppHandle, const std::string& action) {
    if (action == "prepare") released.wait();
    return util::Result<json>(json(action));
  };
  auto first = std::make_shared<RecordingResponder>();
  auto second = std::make_shared<RecordingResponder>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      handle_invoke_with(make_call("desktop_update", json{{"action", "prepare"}}, first), body));
  EXPECT_TRUE(handle_invoke_with(make_call("desktop_update", json{{"action", "x"}}, second), body));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  auto answer = second->wait(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, json("x"));
  EXPECT_FALSE(first->wait(100ms));
  release.set_value();
  answer = first->wait(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, json("prepare"));
}

TEST(DesktopUpdate, AValueTheWriterRefusesIsRejectedWithItsMessage) {
  auto responder = std::make_shared<RecordingResponder>();
  const DesktopUpdateBody body = [](platform::AppHandle, std::string) {
    return util::Result<json>(json{{"notes", std::string("\xff\xfe")}});
  };
  EXPECT_TRUE(
      handle_invoke_with(make_call("desktop_update", json{{"action", "check"}}, responder), body));
  auto answer = responder->wait(5s);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  ASSERT_TRUE(answer->value.is_string());
  EXPECT_EQ(
      answer->value.get<std::string>().rfind("JSON error: [json.exception.type_error.316]", 0), 0u)
      << answer->value;
}

TEST(DesktopUpdate, AnEscapedExceptionEndsTheThreadQuietlyWithOneLine) {
  auto responder = std::make_shared<RecordingResponder>();
  std::promise<void> entered;
  const DesktopUpdateBody body = [&](platform::AppHandle, std::string) -> util::Result<json> {
    entered.set_value();
    throw std::runtime_error("boom");
  };
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(
      handle_invoke_with(make_call("desktop_update", json{{"action", "check"}}, responder), body));
  entered.get_future().wait();
  EXPECT_FALSE(responder->wait(300ms));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "desktop_update task failed: boom\n");
  EXPECT_EQ(responder->attempts(), 0);
}

}  // namespace
}  // namespace zorvik::commands
