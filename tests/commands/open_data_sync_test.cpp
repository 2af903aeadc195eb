// open_data_sync and the dispatcher on the fake engine: page calls go through the
// real bridge path, and every window operation the command makes is read back.

#include "commands/open_data_sync.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/handle_invoke.h"
#include "commands/sync_script.h"
#include "context/service_hosts.h"
#include "net/url.h"
#include "platform_fake/harness.h"
#include "support/arg_error_cases.h"
#include "support/wait.h"
#include "test_support.h"

namespace zorvik::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::fake::Answer;
using platform::fake::Harness;
using platform::fake::Op;

constexpr char PAGE[] = "https://127.0.0.1:47443/workspace";
const std::string TITLE = "Zorvik · 数据同步（登录平台后台后点蓝色悬浮按钮）";

// Each test gets its own engine with one main window. The handler runs on the engine's side and
// the test thread reads its notes, so answered_inline_ is shared under mutex_.
class OpenDataSync : public ::testing::Test {
 protected:
  // Builds the engine around the given body. It can be called again with another body once
  // harness_ has been reset.
  void start(DesktopUpdateBody body) {
    platform::Builder builder;
    // The handler shares ownership of the runs, which keeps them alive after start() has returned.
    auto runs = std::make_shared<DesktopUpdateRuns>(body);
    builder.command_handler([this, runs](platform::Invocation&& call) {
      // Notes whether each call was answered on this thread before the handler returned.
      auto forward = std::make_shared<testing::ForwardingResponder>(std::move(call.responder));
      call.responder = forward;
      // Read here because the next line moves the call away.
      const bool on_loop = call.app.on_loop_thread();
      const bool taken = handle_invoke(std::move(call), *runs);
      const auto answer = forward->seen().wait(0ms);
      // An answer counts as inline only if it is already there, was given on this very thread, and
      // this thread is the loop thread. An answer from a worker that was merely fast fails the
      // second condition.
      const bool inline_answer = answer && answer->thread == std::this_thread::get_id() && on_loop;
      std::lock_guard lock(mutex_);
      answered_inline_.push_back(inline_answer);
      return taken;
    });
    builder.setup([](platform::AppHandle app) -> util::Result<void> {
      platform::WindowOptions main;
      main.label = "main";
      main.url = PAGE;
      auto built = app.build_window(std::move(main));
      if (!built) return util::err(built.error());
      return util::Ok{};
    });
    platform::PlatformContext context;
    context.identifier = "com.zorvik.desktop.test";
    context.page_api_name = "__ZORVIK_IPC__";
    context.authority = test_support::FakeAuthority::admitting_all();
    harness_ = std::make_unique<Harness>(std::move(builder), std::move(context));
    // Drops what was recorded while the main window was built, so that tests compare only the
    // operations of their own calls.
    harness_->clear_ops();
  }
  void SetUp() override {
    // The default body rejects every action; tests that need a working update call start() with
    // their own.
    start([](platform::AppHandle, std::string action) -> util::Result<json> {
      return util::err("未知的更新动作：" + action);
    });
  }

  // The loop thread writes the fixture's members until the harness is gone.
  void TearDown() override { harness_.reset(); }

  // Sends the call as the window named by label and blocks until it is answered. A missing answer
  // is recorded as a failure and an empty Answer returned, since the fatal assertions cannot be
  // used in a function that returns a value.
  Answer call(std::string command, platform::ArgsBody args, std::string label = "main") {
    auto answer = harness_->invoke(label, std::move(command), std::move(args));
    if (answer.wait_for(test_support::HANG_LIMIT) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return answer.get();
  }
  Answer sync(std::string platform, std::string label = "main") {
    return call("open_data_sync", json{{"platform", std::move(platform)}}, std::move(label));
  }

  // Declared before the mutex and the list that its handler writes, so implicit destruction would
  // take those away first. TearDown therefore has to reset it explicitly.
  std::unique_ptr<Harness> harness_;
  // Whether each call was answered before its handler returned, in call order.
  std::vector<bool> answered_inline() {
    // The answer leaves from inside handle_invoke, before the handler appends its note. A test
    // that already holds the answer may thus be ahead of the list, hence the drain before reading.
    harness_->drain();
    std::lock_guard lock(mutex_);
    return answered_inline_;
  }

  std::mutex mutex_;
  std::vector<bool> answered_inline_;
};

TEST(SyncPlatforms, StartPagesLieOnTheBackOfficeHostsOfTheAccessTable) {
  // The access table admits the back offices by these hosts; a start page elsewhere
  // could never call back.
  const std::array<std::string_view, 3> hosts{context::DOUYIN_HOST, context::XHS_HOST,
                                              context::GZH_HOST};
  // Fatal, because the loop below indexes both arrays with the same counter. Entries are paired by
  // position, so the order of the table matters here.
  ASSERT_EQ(SYNC_PLATFORMS.size(), hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const auto url = net::parse_url(SYNC_PLATFORMS[i].start_url);
    ASSERT_TRUE(url.ok()) << SYNC_PLATFORMS[i].key;
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->hostname(), hosts[i]);
    EXPECT_EQ(url->href(), SYNC_PLATFORMS[i].start_url);
  }
}

// The first call creates the window; each later one reuses it by running a script that changes its
// address and then focusing it. The answers "opened" and "navigated" tell the two roads apart.
TEST_F(OpenDataSync, OpensTheSyncWindowThenRetargetsIt) {
  auto answer = sync("douyin");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "opened");
  EXPECT_EQ(harness_->ops(),
            (std::vector<Op>{{"create", "sync", "https://creator.douyin.com/creator-micro/home"}}));
  const auto window = harness_->window("sync");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.label, "sync");
  EXPECT_EQ(window->options.title, TITLE);
  ASSERT_TRUE(window->options.inner_size);
  EXPECT_EQ(window->options.inner_size->width, 1200.0);
  EXPECT_EQ(window->options.inner_size->height, 860.0);
  EXPECT_TRUE(window->options.resizable);
  EXPECT_TRUE(window->options.visible);
  EXPECT_FALSE(window->options.centred);
  ASSERT_EQ(window->options.init_scripts.size(), 1u);
  EXPECT_EQ(window->options.init_scripts[0].source, sync_script());
  EXPECT_TRUE(window->options.init_scripts[0].main_frame_only);

  // The round ends on douyin, the platform the window was opened with, so returning to an earlier
  // address is covered as well.
  for (const auto& [key, url] : std::vector<std::pair<std::string, std::string>>{
           {"xhs", "https://pro.xiaohongshu.com/"},
           {"gzh", "https://mp.weixin.qq.com/"},
           {"douyin", "https://creator.douyin.com/creator-micro/home"}}) {
    harness_->clear_ops();
    answer = sync(key);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "navigated");
    // The list is compared in order: the script comes first, then the focus, and no second
    // "create" appears.
    EXPECT_EQ(harness_->ops(), (std::vector<Op>{{"eval", "sync", "location.href='" + url + "'"},
                                                {"focus", "sync", ""}}));
  }
  EXPECT_EQ(harness_->window("sync")->title, TITLE);
  // Four calls were made, one opening and three retargeting, and each must have been answered on
  // the loop thread before its handler returned.
  EXPECT_EQ(answered_inline(), std::vector<bool>(4, true));
}

TEST_F(OpenDataSync, AMinimizedWindowIsOnlyFocusedAndAClosedOneOpensAgain) {
  ASSERT_EQ(sync("xhs").value, "opened");
  harness_->minimize_window("sync");
  harness_->clear_ops();
  EXPECT_EQ(sync("gzh").value, "navigated");
  EXPECT_EQ(harness_->ops(),
            (std::vector<Op>{{"eval", "sync", "location.href='https://mp.weixin.qq.com/'"},
                             {"focus", "sync", ""}}));
  // Focusing does not restore the window: it stays minimized even though the call answers
  // "navigated".
  EXPECT_TRUE(harness_->window("sync")->minimized);

  harness_->close_window("sync");
  harness_->clear_ops();
  // Closing frees the label, so the same call takes the creating road again instead of running a
  // script in a window that is gone.
  EXPECT_EQ(sync("gzh").value, "opened");
  EXPECT_EQ(harness_->ops(), (std::vector<Op>{{"create", "sync", "https://mp.weixin.qq.com/"}}));
}

TEST_F(OpenDataSync, CallsFromTheSyncWindowItselfRetargetIt) {
  ASSERT_EQ(sync("douyin").value, "opened");
  harness_->clear_ops();
  // The second argument names the calling window: here the sync window asks for its own change of
  // address.
  EXPECT_EQ(sync("xhs", "sync").value, "navigated");
  // Two operations are the script and the focus; opening a window would have left a single
  // "create".
  EXPECT_EQ(harness_->ops().size(), 2u);
}

TEST_F(OpenDataSync, UnsupportedPlatformsAndBadArgumentsTouchNoWindow) {
  // Keys are matched exactly, without trimming or folding case, and the rejected text is repeated
  // as it was sent, including spaces, quotes and line breaks.
  std::vector<test_support::ArgErrorCase> cases = {
      {json{{"platform", "Douyin"}}, "不支持的平台：Douyin"},
      {json{{"platform", " xhs"}}, "不支持的平台： xhs"},
      {json{{"platform", "gzh "}}, "不支持的平台：gzh "},
      {json{{"platform", ""}}, "不支持的平台："},
      {json{{"platform", "weibo"}}, "不支持的平台：weibo"},
      {json{{"platform", "抖音\"\\\n"}}, "不支持的平台：抖音\"\\\n"},
  };
  const auto argument_errors = test_support::argument_error_cases("open_data_sync", "platform");
  cases.insert(cases.end(), argument_errors.begin(), argument_errors.end());
  // The whole table runs twice, first with no sync window and then with one open, because a bad
  // call could go wrong on either the creating or the retargeting road.
  for (bool with_window : {false, true}) {
    if (with_window) {
      ASSERT_EQ(sync("douyin").value, "opened");
    }
    for (const auto& c : cases) {
      // Also drops the "create" left by opening the window at the start of the second round.
      harness_->clear_ops();
      const auto answer = call("open_data_sync", c.args);
      EXPECT_FALSE(answer.ok) << c.text;
      EXPECT_EQ(answer.value, json(c.text));
      EXPECT_TRUE(harness_->ops().empty()) << c.text;
    }
    // After all the rejected calls the window is as it was: absent in the first round, still open
    // in the second.
    EXPECT_EQ(harness_->window("sync").has_value(), with_window);
  }
}

TEST_F(OpenDataSync, ExtraAndHugeMembersAreIgnored) {
  // Large, within the bridge's bound on a whole message.
  json args = {{"platform", "gzh"}, {"extra", std::string(600 << 10, 'x')}, {"n", 1.5}};
  EXPECT_EQ(call("open_data_sync", args).value, "opened");
  // 400 << 10 is 409,600 characters; the rejection must carry them all back, with no shortening.
  const auto huge = call("open_data_sync", json{{"platform", std::string(400 << 10, 'd')}});
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.value, json("不支持的平台：" + std::string(400 << 10, 'd')));
}

TEST_F(OpenDataSync, EveryCommandDescribesAWrongValueAlike) {
  // The same wrong value reads the same in the answers of our command and of the
  // platform's event family.
  struct Case {
    json value;
    std::string found;
  };
  // Numbers are written out without an exponent: 1e16 becomes 10000000000000000.0 and 1e-7 becomes
  // 0.0000001, while -0.0 keeps its sign. Null, arrays and objects are described by kind alone,
  // without their content.
  const std::vector<Case> cases = {
      {json::parse("1e16"), "floating point `10000000000000000.0`"},
      {json::parse("1.5"), "floating point `1.5`"},
      {json::parse("-0.0"), "floating point `-0.0`"},
      {json::parse("1e-7"), "floating point `0.0000001`"},
      {json::parse("-3"), "integer `-3`"},
      {json::parse("true"), "boolean `true`"},
      {json::parse("null"), "null"},
      {json::parse("[1]"), "sequence"},
      {json::parse("{}"), "map"},
  };
  // Cuts out the text between the two markers; 14 is the length of "invalid type: ". For a text
  // starting "invalid type: null, expected ", from is 0 and to is 18, so substr(14, 4) yields
  // "null". If a marker is missing, the whole text is returned and shows up in the failed
  // comparison.
  const auto found_in = [](const json& answer) {
    const std::string text = answer.get<std::string>();
    const auto from = text.find("invalid type: ");
    const auto to = text.find(", expected ");
    if (from == std::string::npos || to == std::string::npos) return text;
    return text.substr(from + 14, to - from - 14);
  };
  for (const auto& c : cases) {
    const auto ours = call("open_data_sync", json{{"platform", c.value}});
    // The event name is valid here, so the only wrong value is the handler, the same one given as
    // platform above.
    const auto platforms = call("plugin:event|listen", json{{"event", "e"}, {"handler", c.value}});
    ASSERT_FALSE(ours.ok);
    ASSERT_FALSE(platforms.ok);
    EXPECT_EQ(found_in(ours.value), c.found);
    EXPECT_EQ(found_in(platforms.value), c.found);
  }
}

TEST_F(OpenDataSync, OtherNamesAreLeftToThePlatform) {
  for (const std::string name : {"open_data_syncs", "Open_data_sync", "open-data-sync",
                                 "desktop_updatE", "open_data_sync "}) {
    const auto answer = call(name, json{{"platform", "douyin"}});
    EXPECT_FALSE(answer.ok);
    // This is the platform's own answer to an unknown command. It repeats the name exactly,
    // trailing space included.
    EXPECT_EQ(answer.value, json("Command " + name + " not found"));
  }
  EXPECT_TRUE(harness_->ops().empty());
}

TEST_F(OpenDataSync, ABuildFailureIsPassedOnUnchanged) {
  harness_->fail_next_build("native window failed: \"no display\"");
  const auto answer = sync("douyin");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "native window failed: \"no display\"");
  EXPECT_FALSE(harness_->window("sync"));
  // The injected failure applies to one build only. "opened" rather than "navigated" also shows
  // that the failed attempt left no window registered under the label.
  EXPECT_EQ(sync("douyin").value, "opened");
}

TEST_F(OpenDataSync, AnAddressThatDoesNotParseIsReportedByItsKind) {
  // An entry without a scheme cannot be parsed as an absolute address. Passing a table of its own
  // lets the test reach this error, which the real entries do not cause.
  const std::array<SyncPlatform, 1> table{{{"bad", "creator.douyin.com/creator-micro/home"}}};
  const auto app = harness_->app();
  std::promise<util::Result<std::string>> first;
  // The command is called directly, so it has to be put on the loop thread by hand. Capturing by
  // reference works because the test blocks on the future until the callback has set it.
  app.run_on_loop([&] { first.set_value(open_data_sync_in(app, "bad", table)); });
  auto built = first.get_future().get();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "地址解析失败: RelativeUrlWithoutBase");
  EXPECT_TRUE(harness_->ops().empty());

  // The re-target road puts the same text, unparsed, into the script.
  ASSERT_EQ(sync("douyin").value, "opened");
  harness_->clear_ops();
  std::promise<util::Result<std::string>> second;
  app.run_on_loop([&] { second.set_value(open_data_sync_in(app, "bad", table)); });
  auto retargeted = second.get_future().get();
  ASSERT_TRUE(retargeted.ok());
  EXPECT_EQ(retargeted.value(), "navigated");
  EXPECT_EQ(
      harness_->ops(),
      (std::vector<Op>{{"eval", "sync", "location.href='creator.douyin.com/creator-micro/home'"},
                       {"focus", "sync", ""}}));
}

TEST_F(OpenDataSync, AHeldUpdateDoesNotDelayLaterCalls) {
  // Tears down the engine made by SetUp first, so its loop thread is gone before start() builds
  // another one around the blocking body.
  harness_.reset();
  std::promise<void> release;
  auto released = release.get_future().share();
  // Starts as true, so the final check passes only if the body has run and stored false. It is
  // shared and atomic because the body writes it from other threads.
  auto loop_thread = std::make_shared<std::atomic<bool>>(true);
  start([released, loop_thread](platform::AppHandle app, std::string action) -> util::Result<json> {
    *loop_thread = app.on_loop_thread();
    if (action == "prepare") released.wait();
    return json{{"action", action}};
  });
  auto held = harness_->invoke("main", "desktop_update", json{{"action", "prepare"}});
  auto quick = harness_->invoke("main", "desktop_update", json{{"action", "check"}});
  // This is the third call, made while the first is still held; getting an answer at all shows
  // that the loop thread is free.
  const auto opened = sync("douyin");
  EXPECT_EQ(opened.value, "opened");
  ASSERT_EQ(quick.wait_for(test_support::HANG_LIMIT), std::future_status::ready);
  EXPECT_EQ(quick.get().value, json({{"action", "check"}}));
  // Still unanswered after the two later calls are done, so they did overtake it.
  EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(held.wait_for(test_support::HANG_LIMIT), std::future_status::ready);
  const auto answer = held.get();
  EXPECT_TRUE(answer.ok);
  // In call order: both updates were answered from threads of their own, and the sync call on the
  // loop thread before its handler returned.
  EXPECT_EQ(answered_inline(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(answer.value, json({{"action", "prepare"}}));
  EXPECT_FALSE(*loop_thread);
}

}  // namespace
}  // namespace zorvik::commands
