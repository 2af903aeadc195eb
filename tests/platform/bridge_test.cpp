#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "fixture.h"

namespace platform::testing {
namespace {

using fake::Answer;
using fake::Harness;
using nlohmann::json;

// The program's side for these tests: a few commands that show what reached them.
struct Program {
  std::atomic<int> calls{0};

  CommandHandler handler() {
    return [this](Invocation&& call) {
      ++calls;
      const auto& command = call.message.command;
      if (command == "echo") {
        json args =
            std::holds_alternative<json>(call.message.args)
                ? std::get<json>(call.message.args)
                : json{{"bytes", std::get<std::vector<std::uint8_t>>(call.message.args).size()}};
        call.responder->resolve({{"args", args},
                                 {"grants", call.grants},
                                 {"webview", call.message.webview_label},
                                 {"window", call.message.window_label},
                                 {"caller", call.webview.label()}});
        return true;
      }
      if (command == "later") {
        std::thread([responder = call.responder] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          responder->resolve("done");
        }).detach();
        return true;
      }
      if (command == "throws") throw std::runtime_error("kaboom");
      return false;
    };
  }
};

class Bridge : public ::testing::Test {
 protected:
  std::shared_ptr<TableAuthority> table = default_table();
  Program program;
  std::unique_ptr<Harness> harness;

  void start() {
    harness = std::make_unique<Harness>(
        builder_with_windows({"main", "sync", "other"}, program.handler()), test_context(table));
    harness->drain();
  }
  Answer call(std::string command, ArgsBody args = json::object(), std::string label = "main",
              std::string page = PAGE) {
    return get(harness->invoke(label, std::move(page), std::move(command), std::move(args)));
  }
  std::string key() const { return harness->invoke_key_for_tests(); }
};

TEST_F(Bridge, PassingCallReachesTheHandlerWithItsGrants) {
  start();
  const auto answer = call("echo", json{{"platform", "douyin"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["args"], json({{"platform", "douyin"}}));
  EXPECT_EQ(answer.value["grants"], json::array({1}));
  EXPECT_EQ(answer.value["webview"], "main");
  EXPECT_EQ(answer.value["window"], "main");
  EXPECT_EQ(answer.value["caller"], "main");

  const auto bytes = call("echo", std::vector<std::uint8_t>{0, 1, 2, 255});
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.value["args"], json({{"bytes", 4}}));

  const auto later = call("later");
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.value, "done");
}

TEST_F(Bridge, RefusalAndRoutingTexts) {
  table->allowed[std::string("plugin:window|title")] = {"main"};
  start();
  const struct {
    const char* command;
    const char* label;
    const char* page;
    const char* text;
  } cases[] = {
      {"open_files", "main", PAGE, "Command open_files not allowed by ACL"},
      {"echo", "other", PAGE, "Command echo not allowed by ACL"},  // window not covered
      {"echo", "main", "http://pages.test/app", "Command echo not allowed by ACL"},
      {"echo", "main", "https://elsewhere.test/", "Command echo not allowed by ACL"},
      {"plugin:window|close", "main", PAGE, "Command plugin:window|close not allowed by ACL"},
      {"unknown_to_handler", "main", PAGE, "Command unknown_to_handler not found"},
      {"plugin:nope|x", "main", PAGE, "plugin nope not found"},
      {"plugin:window|title", "main", PAGE, "plugin window not found"},
      {"plugin:event|emit", "main", PAGE, "Command emit not found"},
      {"plugin:__channel_fetch__|fetch", "other", "https://elsewhere.test/",
       "plugin __channel_fetch__ not found"},  // never refused
      {"throws", "main", PAGE, "command throws failed: kaboom"},
  };
  table->allowed["throws"] = {"main"};
  for (const auto& c : cases) {
    const auto answer = call(c.command, json::object(), c.label, c.page);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.text) << c.command << " from " << c.label << " " << c.page;
  }
  // Refusals never reached the program; "unknown_to_handler" and "throws" did.
  EXPECT_EQ(program.calls.load(), 2);
}

TEST_F(Bridge, LocalPagesSkipTheCheckForBareNamesOnlyWithoutAnAppManifest) {
  table->manifest = false;
  start();
  const auto local = call("unlisted", json::object(), "other", "https://app.localhost/");
  EXPECT_EQ(local.value, "Command unlisted not found");  // went past the check
  const auto remote = call("unlisted", json::object(), "other", PAGE);
  EXPECT_EQ(remote.value, "Command unlisted not allowed by ACL");
  const auto plugin = call("plugin:nope|x", json::object(), "other", "https://app.localhost/");
  EXPECT_EQ(plugin.value, "Command plugin:nope|x not allowed by ACL");
  const auto echo = call("echo", json::object(), "main", "https://app.localhost/");
  EXPECT_EQ(echo.value["grants"], json::array());
}

TEST_F(Bridge, AppManifestPutsLocalBareNamesUnderTheCheck) {
  start();
  EXPECT_EQ(call("unlisted", json::object(), "main", "https://app.localhost/").value,
            "Command unlisted not allowed by ACL");
  EXPECT_EQ(call("echo", json::object(), "main", "https://app.localhost/").value["grants"],
            json::array({0}));
}

TEST_F(Bridge, WrongKeyIsDroppedWithOneLineThatNeverShowsAKey) {
  start();
  const std::string real = key();
  std::string wrong = real;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string bodies[] = {
      json{{"key", wrong}, {"cmd", "echo"}, {"args", json::object()}}.dump(),
      json{{"key", real.substr(0, 63)}, {"cmd", "echo"}}.dump(),
      json{{"key", real + "0"}, {"cmd", "echo"}}.dump(),
      json{{"key", 5}, {"cmd", "echo"}}.dump(),
      json{{"cmd", "echo"}, {"args", json::object()}}.dump(),
      json::array({real, "echo"}).dump(),
      "\"" + real + "\"",
      "{\"key\":\"" + wrong + "\",\"cmd\":",  // unreadable, with a wrong leading key
      "not json at all",
      "",
  };
  for (const auto& body : bodies) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(harness->post_raw("main", PAGE, body, std::chrono::milliseconds(200))) << body;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[bridge] dropped"), std::string::npos) << body;
    EXPECT_EQ(err.find(real), std::string::npos);
    EXPECT_EQ(err.find(wrong), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_EQ(program.calls.load(), 0);
}

TEST_F(Bridge, MalformedMessagesWithTheKeyGetAClearFailure) {
  start();
  const std::string head = "{\"key\":\"" + key() + "\"";
  const struct {
    std::string body;
    const char* error;
  } cases[] = {
      {head + ",\"cmd\":", "invalid bridge message: not a JSON text"},
      {head + ",\"cmd\":\"echo\",\"args\":{\"a\":\"\xff\xfe\"}}",
       "invalid bridge message: not a JSON text"},
      {head + ",\"cmd\":\"echo\",\"args\":\"\\ud800\"}", "invalid bridge message: not a JSON text"},
      {head + "}", "invalid bridge message: `cmd` must be a string"},
      {head + ",\"cmd\":5}", "invalid bridge message: `cmd` must be a string"},
      {head + ",\"cmd\":null}", "invalid bridge message: `cmd` must be a string"},
      {head + ",\"cmd\":\"echo\",\"bytes\":\"***\"}",
       "invalid bridge message: `bytes` must be a base64 string"},
      {head + ",\"cmd\":\"echo\",\"bytes\":[1,2]}",
       "invalid bridge message: `bytes` must be a base64 string"},
      {head + ",\"cmd\":\"echo\",\"bytes\":\"AA==\",\"args\":{}}",
       "invalid bridge message: `args` and `bytes` exclude each other"},
  };
  for (const auto& c : cases) {
    const auto answer = harness->post_raw("main", PAGE, c.body);
    ASSERT_TRUE(answer) << c.body;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, c.error) << c.body;
  }
  EXPECT_EQ(program.calls.load(), 0);

  // Well-formed but unusual bodies go through: no args, any JSON value, several megabytes.
  const auto bare = harness->post_raw("main", PAGE, head + ",\"cmd\":\"echo\"}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->value["args"], json::object());
  const auto array = harness->post_raw("main", PAGE, head + ",\"cmd\":\"echo\",\"args\":[1,2]}");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->value["args"], json::array({1, 2}));
  const std::string big(4 << 20, 'x');
  const auto huge = get(harness->invoke("main", PAGE, "echo", json{{"text", big}}));
  ASSERT_TRUE(huge.ok);
  EXPECT_EQ(huge.value["args"]["text"].get_ref<const std::string&>().size(), big.size());
}

TEST_F(Bridge, CallsFromAnUnknownWindowAreDropped) {
  start();
  EXPECT_FALSE(harness->post_raw("nobody", PAGE, json{{"key", key()}, {"cmd", "echo"}}.dump()));
  EXPECT_EQ(program.calls.load(), 0);
}

}  // namespace
}  // namespace platform::testing
