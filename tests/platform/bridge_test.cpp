#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "fixture.h"
#include "platform/bridge_message.h"
#include "platform/diagnostics.h"

namespace platform::testing {
namespace {

using fake::Answer;
using fake::Harness;
using nlohmann::json;

// The program's side for these tests: a few commands that show what reached them.
struct Program {
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::shared_ptr<Responder> kept;
  test_support::Signal kept_calls;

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
                                 {"webview", call.message.webview_label},
                                 {"window", call.message.window_label},
                                 {"caller", call.webview.label()}});
        return true;
      }
      if (command == "later") {
        // Kept unanswered; the test answers it from its own thread.
        {
          std::lock_guard lock(mutex);
          kept = call.responder;
        }
        kept_calls.notify();
        return true;
      }
      if (command == "throws") throw std::runtime_error("kaboom");
      if (command == "drop") return true;  // taken, and let go of without an answer
      return false;
    };
  }
};

class Bridge : public ::testing::Test {
 protected:
  std::shared_ptr<FakeAuthority> table = default_table();
  Program program;
  LineRecorder lines;
  std::unique_ptr<Harness> harness;

  void start() {
    Builder builder = builder_with_windows({"main", "sync", "other"}, program.handler());
    builder.diagnostics(lines.sink());
    harness = std::make_unique<Harness>(std::move(builder), test_context(table));
    harness->drain();
  }
  Answer call(std::string command, ArgsBody args = json::object(), std::string label = "main") {
    return get(harness->invoke(label, std::move(command), std::move(args)));
  }
  // A call from a document the window `label` shows after going to `page`.
  Answer call_from(const std::string& page, std::string command, std::string label = "main") {
    harness->navigate(label, page);
    return call(std::move(command), json::object(), std::move(label));
  }
  std::string key() const { return harness->invoke_key_for_tests(); }
  std::string token(std::string_view label = "main") const {
    return harness->document_token(label);
  }
  // Nothing reached the program; the first few drops were told line by line, each
  // `line`, naming none of `secrets`, and the rest only counted; the loop still
  // answers at once.
  void expect_only_dropped(const std::string& line, const std::vector<std::string>& secrets) {
    harness->drain();
    EXPECT_EQ(program.calls.load(), 0);
    const auto written = lines.wait_for(platform::LinePolicy::FIRST_LINES);
    ASSERT_EQ(written.size(), platform::LinePolicy::FIRST_LINES);
    for (const auto& each : written) {
      EXPECT_EQ(each, line);
      for (const auto& secret : secrets) EXPECT_EQ(each.find(secret), std::string::npos);
    }
    EXPECT_TRUE(call("echo").ok);
  }
  // What every message of the document on show in "main" begins with, for call 1.
  std::string head() const {
    return "{\"doc\":\"" + token() + "\",\"key\":\"" + key() + "\",\"call\":1";
  }
};

TEST_F(Bridge, PassingCallReachesTheHandlerWithItsArguments) {
  start();
  const auto answer = call("echo", json{{"platform", "douyin"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["args"], json({{"platform", "douyin"}}));
  EXPECT_EQ(answer.value["webview"], "main");
  EXPECT_EQ(answer.value["window"], "main");
  EXPECT_EQ(answer.value["caller"], "main");

  const auto bytes = call("echo", std::vector<std::uint8_t>{0, 1, 2, 255});
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.value["args"], json({{"bytes", 4}}));

  // The answer names the call it is for, whatever its number's size.
  const std::string doc_and_key = head().substr(0, head().find(",\"call\":"));
  for (const std::uint64_t number : {std::uint64_t{1}, std::uint64_t{987654321012345}}) {
    const auto numbered = harness->post_raw(
        "main", doc_and_key + ",\"call\":" + std::to_string(number) + ",\"cmd\":\"echo\"}",
        test_support::HANG_LIMIT);
    ASSERT_TRUE(numbered && numbered->ok);
    EXPECT_EQ(numbered->call, number);
  }

  // Answered after the handler has returned, from another thread.
  auto pending = harness->invoke("main", "later", json::object());
  ASSERT_TRUE(program.kept_calls.wait_for_count(1));
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
  std::thread([&] {
    std::lock_guard lock(program.mutex);
    program.kept->resolve("done");
  }).join();
  const auto later = get(std::move(pending));
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.value, "done");
}

TEST_F(Bridge, RefusalAndRoutingTexts) {
  table->allow("plugin:window|title", {"main"});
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
  table->allow("throws", {"main"});
  for (const auto& c : cases) {
    const auto answer = call_from(c.page, c.command, c.label);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.text) << c.command << " from " << c.label << " " << c.page;
  }
  // Refusals never reached the program; "unknown_to_handler" and "throws" did.
  EXPECT_EQ(program.calls.load(), 2);
}

// WebKit resolves every *.localhost name to loopback, so any local server can claim
// the application's host: its pages get no local grant and no exemption.
TEST_F(Bridge, ApplicationHostPagesAreRemoteLikeAnyOther) {
  start();
  for (const char* page : {"http://app.localhost/", "https://app.localhost/",
                           "http://app.localhost:47443/x.html", "HTTP://APP.LOCALHOST./"}) {
    EXPECT_EQ(call_from(page, "unlisted").value, "Command unlisted not allowed by ACL") << page;
    EXPECT_EQ(call_from(page, "echo").value, "Command echo not allowed by ACL") << page;
  }
  EXPECT_EQ(program.calls.load(), 0);
}

// A call is judged by the origin of the document that made it, read when the document
// committed: whatever address the window reports when the call arrives (WebKit names
// the next page before it commits, and a failed load's address while the page that
// failed to leave is still on show), and whatever the page does to its own address.
TEST_F(Bridge, ACallIsJudgedByItsDocumentsOriginWhateverTheWindowReports) {
  start();
  const struct {
    const char* document;
    const char* window_reports;
    bool allowed;
  } cases[] = {
      {"https://elsewhere.test/", PAGE, false},
      {"https://elsewhere.test/", "https://pages.test/other", false},
      {"http://pages.test/app", PAGE, false},
      {"about:blank", PAGE, false},  // a failed load's page, shown under the failed address
      {PAGE, "https://elsewhere.test/", true},
      {PAGE, "", true},
  };
  for (const auto& c : cases) {
    harness->navigate("main", c.document);
    harness->set_url("main", c.window_reports);
    const auto answer = call("echo");
    EXPECT_EQ(answer.ok, c.allowed) << c.document << " shown as " << c.window_reports;
    if (!c.allowed) {
      EXPECT_EQ(answer.value, "Command echo not allowed by ACL");
    }
  }
  // Nor does a same-document move of the address, which the window reports.
  harness->navigate("main", "https://elsewhere.test/");
  harness->set_url("main", "https://pages.test/app#moved");
  EXPECT_FALSE(call("echo").ok);
  EXPECT_EQ(program.calls.load(), 2);
}

// A channel that began without its token asks for it with the run's key: the document
// on show is handed its token again, and the request itself is never answered (the
// answer would go to whichever document asked). Without the key, or while the window
// shows no live document, nothing is handed out.
TEST_F(Bridge, AChannelAskingForItsTokenIsHandedTheTokenOfTheDocumentOnShow) {
  start();
  const auto request = [&](const std::string& key) { return "{\"open\":\"" + key + "\"}"; };
  const std::string token_before = token();
  ASSERT_EQ(harness->channel_openings("main"), 1u);
  EXPECT_FALSE(harness->post_raw("main", request(key()), test_support::HANG_LIMIT));
  EXPECT_EQ(harness->channel_openings("main"), 2u);
  EXPECT_EQ(token(), token_before);
  EXPECT_EQ(harness->channel_openings("sync"), 1u) << "another window's page got it";

  std::string wrong = key();
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  for (const std::string& body : {request(wrong), request(key().substr(1)), request(key() + "0"),
                                  "{\"open\": \"" + key() + "\"}", request(key()) + " "})
    EXPECT_FALSE(harness->post_raw("main", body, test_support::HANG_LIMIT)) << body;
  EXPECT_EQ(harness->channel_openings("main"), 2u);

  harness->end_web_process("main");
  EXPECT_FALSE(harness->post_raw("main", request(key()), test_support::HANG_LIMIT));
  EXPECT_EQ(harness->channel_openings("main"), 2u);
  EXPECT_EQ(program.calls.load(), 0);
}

// Only the document on show can be answered, and only it holds its token: a message
// without it (from a document that has gone, another window's, or none at all) is
// dropped before anything else of it is read.
TEST_F(Bridge, MessagesWithoutTheTokenOfTheDocumentOnShowAreDroppedFirst) {
  start();
  const std::string real = token();
  ASSERT_EQ(real.size(), 32u);
  const std::string other = token("other");
  ASSERT_NE(other, real);
  harness->navigate("sync", "https://pages.test/next");
  const std::string before = token("sync");
  harness->navigate("sync", "https://pages.test/last");
  ASSERT_NE(token("sync"), before);
  const auto with_doc = [&](const std::string& doc) {
    return "{\"doc\":\"" + doc + "\",\"key\":\"" + key() + "\",\"cmd\":\"echo\"}";
  };
  std::vector<std::pair<std::string, std::string>> posts;  // label, body
  for (const std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{31}}) {
    std::string wrong = real;
    wrong[at] = wrong[at] == 'a' ? 'b' : 'a';
    posts.emplace_back("main", with_doc(wrong));
  }
  for (const std::string& body :
       {with_doc(other), with_doc(""), with_doc(real.substr(0, 31)), with_doc(real + "0"),
        "{\"key\":\"" + key() + "\",\"doc\":\"" + real + "\",\"cmd\":\"echo\"}",
        "{ \"doc\":\"" + real + "\",\"key\":\"" + key() + "\",\"cmd\":\"echo\"}",
        "{\"key\":\"" + key() + "\",\"cmd\":\"echo\"}", std::string(8 << 20, '['),
        std::string("not json at all"), std::string()})
    posts.emplace_back("main", body);
  // An earlier document of the window, whose message outlived it.
  posts.emplace_back("sync", with_doc(before));
  for (const auto& [label, body] : posts)
    EXPECT_FALSE(harness->post_raw(label, body, test_support::HANG_LIMIT))
        << label << " " << body.substr(0, 80);
  EXPECT_FALSE(harness->post_head("main", with_doc(other).substr(0, 60), test_support::HANG_LIMIT));
  expect_only_dropped("[bridge] dropped a page call not made by the document on show\n", {real});
  EXPECT_TRUE(call("echo", json::object(), "sync").ok);
}

TEST_F(Bridge, MessagesWithoutTheKeyAreDroppedWithRateLimitedLinesThatNeverShowAKey) {
  start();
  const std::string real = key();
  std::string wrong = real;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string doc = "{\"doc\":\"" + token() + "\"";
  const std::string bodies[] = {
      fake::bridge_body(token(), wrong, "echo", json::object()),
      doc + ",\"key\":\"" + real.substr(0, 63) + "\",\"cmd\":\"echo\"}",
      doc + ",\"key\":\"" + real + "0\",\"cmd\":\"echo\"}",
      doc + ",\"key\":5,\"cmd\":\"echo\"}",
      doc + ",\"cmd\":\"echo\",\"key\":\"" + real + "\"}",  // the key, but not next
      doc + ", \"key\":\"" + real + "\",\"cmd\":\"echo\"}",
      doc + ",\"cmd\":\"echo\",\"args\":{}}",
      doc + ",\"key\":\"" + wrong + "\",\"cmd\":",
      doc + std::string(8 << 20, '['),  // deep and large, never looked at past the key's place
      doc + "}",
  };
  for (const auto& body : bodies)
    EXPECT_FALSE(harness->post_raw("main", body, test_support::HANG_LIMIT)) << body.substr(0, 80);
  EXPECT_FALSE(harness->post_head("main", doc + ",\"key\":\"" + wrong + "\",\"cmd\":\"e",
                                  test_support::HANG_LIMIT));
  expect_only_dropped("[bridge] dropped a page call without the run's invoke key\n", {real, wrong});
}

TEST_F(Bridge, MalformedMessagesWithTheKeyGetOneClearAnswer) {
  start();
  const std::string head = this->head();
  const std::string echo = head + ",\"cmd\":\"echo\"";
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::string prefix = "invalid bridge message: ";
  const std::string doc_and_key = head.substr(0, head.find(",\"call\":"));
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {doc_and_key + ",\"cmd\":\"echo\"}", "`call` must be a call number"},
      {doc_and_key + ",\"call\":\"1\",\"cmd\":\"echo\"}", "`call` must be a call number"},
      {doc_and_key + ",\"call\":-1,\"cmd\":\"echo\"}", "`call` must be a call number"},
      {doc_and_key + ",\"call\":1234567890123456,\"cmd\":\"echo\"}",
       "`call` must be a call number"},
      {doc_and_key + ",\"call\":}", "`call` must be a call number"},
      {head + ",\"cmd\":", "`cmd` must be a string"},
      {head + "}", "`cmd` must be a string"},
      {head + ",\"cmd\":5}", "`cmd` must be a string"},
      {head + ",\"cmd\":null}", "`cmd` must be a string"},
      {head + ", \"cmd\":\"echo\"}", "`cmd` must be a string"},
      {head + ",\"cmd\":\"echo", "not a JSON text"},
      {head + ",\"cmd\":\"ec\\qho\"}", "not a JSON text"},
      {echo + ",\"args\":{\"a\":\"\xff\xfe\"}}", "not a JSON text"},
      {echo + ",\"args\":\"\\ud800\"}", "not a JSON text"},
      {echo + ",\"args\":{}", "not a JSON text"},
      {echo + ",\"args\":{}} ", "not a JSON text"},
      {echo + ",\"args\":}", "not a JSON text"},
      {echo + ",\"other\":1}", "expected `args` or `bytes` after `cmd`"},
      {echo + "", "expected `args` or `bytes` after `cmd`"},
      {echo + ",\"bytes\":\"***\"}", "`bytes` must be a base64 string"},
      {echo + ",\"bytes\":[1,2]}", "`bytes` must be a base64 string"},
      {echo + ",\"bytes\":\"AA==\",\"args\":{}}", "`bytes` must be a base64 string"},
      {echo + ",\"args\":" + nested(65) + "}", "nested deeper than 64 levels"},
      {echo + ",\"args\":{\"a\":" + nested(64) + "}}", "nested deeper than 64 levels"},
      {echo + ",\"args\":" + nested(400000) + "}", "nested deeper than 64 levels"},
      {echo + ",\"args\":\"" + std::string(platform::MAX_BRIDGE_MESSAGE_BYTES, 'x') + "\"}",
       "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const auto answer = harness->post_raw("main", c.body, test_support::HANG_LIMIT);
    ASSERT_TRUE(answer) << c.body.substr(0, 120);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, prefix + c.error) << c.body.substr(0, 120);
    // Once its number has been read, the answer names the call; before, no call.
    const bool numbered = c.body.rfind(head, 0) == 0 && c.body.size() > head.size() &&
                          std::isdigit(static_cast<unsigned char>(c.body[head.size()])) == 0;
    EXPECT_EQ(answer->call, numbered ? 1 : 0) << c.body.substr(0, 120);
  }
  EXPECT_EQ(program.calls.load(), 0);

  // Well-formed but unusual bodies go through: no args, any JSON value, brackets
  // inside strings, the deepest nesting allowed, a message of exactly the bound.
  const struct {
    std::string body;
    json args;
  } passing[] = {
      {echo + "}", json::object()},
      {echo + ",\"args\":[1,2]}", json::array({1, 2})},
      {echo + ",\"args\":{\"s\":\"[[[{{\\\"\"}}", json{{"s", "[[[{{\""}}},
      {echo + ",\"args\":" + nested(64) + "}", json::parse(nested(64))},
  };
  for (const auto& p : passing) {
    const auto answer = harness->post_raw("main", p.body, test_support::HANG_LIMIT);
    ASSERT_TRUE(answer) << p.body;
    ASSERT_TRUE(answer->ok) << p.body << " " << answer->value;
    EXPECT_EQ(answer->value["args"], p.args);
  }
  const std::string frame = echo + ",\"args\":{\"t\":\"\"}}";
  const std::string text(platform::MAX_BRIDGE_MESSAGE_BYTES - frame.size(), 'x');
  const std::string exact = echo + ",\"args\":{\"t\":\"" + text + "\"}}";
  ASSERT_EQ(exact.size(), platform::MAX_BRIDGE_MESSAGE_BYTES);
  const auto at_bound = harness->post_raw("main", exact, test_support::HANG_LIMIT);
  ASSERT_TRUE(at_bound && at_bound->ok);
  EXPECT_EQ(at_bound->value["args"]["t"].get_ref<const std::string&>().size(), text.size());
}

// The access check needs only the key and the command, so a page the table refuses
// gets its refusal before the body is measured or parsed.
TEST_F(Bridge, TheAccessCheckComesBeforeTheBody) {
  start();
  const std::string huge(4 * platform::MAX_BRIDGE_MESSAGE_BYTES, 'x');
  // Each case's message follows the head of the document it is sent from.
  const struct {
    std::string rest;
    const char* page;
    bool complete;
    std::string error;
  } cases[] = {
      {",\"cmd\":\"echo\",\"args\":\"" + huge + "\"}", "https://elsewhere.test/", true,
       "Command echo not allowed by ACL"},
      {",\"cmd\":\"echo\",\"args\":" + std::string(1 << 20, '[') + "}", "https://elsewhere.test/",
       true, "Command echo not allowed by ACL"},
      {",\"cmd\":\"echo\",\"args\":{,}}", "https://elsewhere.test/", true,
       "Command echo not allowed by ACL"},
      {",\"cmd\":\"echo\",\"args\":\"" + huge + "\"}", PAGE, true,
       "invalid bridge message: larger than 1048576 bytes"},
      // What an engine hands over of a message it knows to be over the bound.
      {",\"cmd\":\"echo\",\"args\":\"xxxx", "https://elsewhere.test/", false,
       "Command echo not allowed by ACL"},
      {",\"cmd\":\"echo\",\"args\":\"xxxx", PAGE, false,
       "invalid bridge message: larger than 1048576 bytes"},
      {",\"cmd\":\"ec", PAGE, false, "invalid bridge message: larger than 1048576 bytes"},
      {",\"cmd", PAGE, false, "invalid bridge message: larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    harness->navigate("main", c.page);
    const std::string body = head() + c.rest;
    const auto answer = c.complete ? harness->post_raw("main", body, test_support::HANG_LIMIT)
                                   : harness->post_head("main", body, test_support::HANG_LIMIT);
    ASSERT_TRUE(answer) << body.substr(0, 120);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, c.error) << body.substr(0, 120) << " from " << c.page;
  }
  EXPECT_EQ(program.calls.load(), 0);
}

// Every call that reaches the program is answered: one it lets go of unanswered,
// on the loop thread or any other, is rejected with the platform's text.
TEST_F(Bridge, ACallLetGoOfWithoutAnAnswerIsRejectedWithOurText) {
  table->allow("drop", {"main"});
  start();
  const auto dropped = call("drop");
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.value, "command drop ended without an answer");

  auto pending = harness->invoke("main", "later", json::object());
  ASSERT_TRUE(program.kept_calls.wait_for_count(1));
  std::thread([&] {
    std::lock_guard lock(program.mutex);
    program.kept.reset();
  }).join();
  const auto later = get(std::move(pending));
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.value, "command later ended without an answer");
  EXPECT_EQ(program.calls.load(), 2);
}

// Once the loop has ended there is no page to answer: a responder let go then, with
// the application still held or already gone, sends nothing and breaks nothing.
TEST_F(Bridge, AResponderLetGoOfAfterTheLoopEndedAnswersNothing) {
  for (const bool hold_application : {true, false}) {
    start();
    auto pending = harness->invoke("main", "later", json::object());
    ASSERT_TRUE(program.kept_calls.wait_for_count(hold_application ? 1 : 2));
    AppHandle held;
    if (hold_application) held = harness->app();
    harness.reset();
    {
      std::lock_guard lock(program.mutex);
      program.kept.reset();
    }
    ASSERT_EQ(pending.wait_for(0ms), std::future_status::ready) << hold_application;
    EXPECT_THROW(pending.get(), std::future_error) << hold_application;  // never answered
  }
}

// The key is compared whole: a key one character off anywhere is no key.
TEST_F(Bridge, AKeyDifferingInAnyOneCharacterIsDroppedUnanswered) {
  start();
  const std::string real = key();
  ASSERT_EQ(real.size(), 64u);
  for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
    std::string wrong = real;
    wrong[at] = wrong[at] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(harness->post_raw("main",
                                   fake::bridge_body(token(), wrong, "echo", json::object()),
                                   test_support::HANG_LIMIT))
        << "differs at " << at;
  }
  harness->drain();
  EXPECT_EQ(program.calls.load(), 0);
  const auto right = harness->post_raw(
      "main", fake::bridge_body(token(), real, "echo", json::object()), test_support::HANG_LIMIT);
  ASSERT_TRUE(right);
  EXPECT_TRUE(right->ok);
}

TEST_F(Bridge, CallsFromAnUnknownWindowAreDropped) {
  start();
  EXPECT_FALSE(
      harness->post_raw("nobody", head() + ",\"cmd\":\"echo\"}", test_support::HANG_LIMIT));
  EXPECT_EQ(program.calls.load(), 0);
}

}  // namespace
}  // namespace platform::testing
