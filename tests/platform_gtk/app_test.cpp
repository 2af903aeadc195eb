// The platform core on the WebKitGTK backend: the page API, the access check, events
// and the end of the loop, in real web views under Xvfb.

#include "platform/app.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app_fixture.h"

namespace gui_test {
namespace {

TEST_F(GtkAppTest, InvokeRoundTripsThroughThePageApiOfTheTopFrameOnly) {
  start("/allowed/page.html");
  ASSERT_TRUE(loaded(main_, "/allowed/page.html"));
  ASSERT_TRUE(wait_js(main_,
                      "frames.length === 1 && frames[0].document.readyState === 'complete'"
                      " && frames[0].atParse !== undefined"));
  // The page API exists before the page's own scripts run, and only in the top frame.
  EXPECT_EQ(js(main_, "[window.atParse, frames[0].atParse, typeof frames[0].__TEST_IPC__]"),
            json({"object", "undefined", "undefined"}));

  EXPECT_EQ(
      invoke(main_, "echo", "{x: 1, s: 'é'}"),
      (json{{"ok", true}, {"value", {{"args", {{"x", 1}, {"s", "é"}}}, {"webview", "main"}}}}));
  EXPECT_EQ(invoke(main_, "fail", "{}"), (json{{"ok", false}, {"error", "boom"}}));
  EXPECT_EQ(invoke(main_, "deferred", "{}"), (json{{"ok", true}, {"value", "done later"}}));
  EXPECT_EQ(invoke(main_, "nothing_here", "{}"),
            (json{{"ok", false}, {"error", "Command nothing_here not found"}}));
}

// A call the program lets go of unanswered is rejected with the platform's text,
// not left to WebKit's empty automatic reply; one owed to a page that has gone
// breaks nothing, and the page on show still gets its answers.
TEST_F(GtkAppTest, ACallLetGoOfWithoutAnAnswerIsRejectedWithOurText) {
  start("/allowed/page.html");
  ASSERT_TRUE(loaded(main_, "/allowed/page.html"));
  const auto park = [&] {
    js(main_,
       "window.__TEST_IPC__.invoke('park', {}).then(v => window.out = {ok: true, value: v},"
       " e => window.out = {ok: false, error: e}); 0");
  };
  const auto release_parked = [&](std::size_t count) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(parked_mutex_);
      return parked_.size() == count;
    }));
    std::lock_guard lock(parked_mutex_);
    parked_.clear();  // the last references, let go of on this thread
  };
  park();
  release_parked(1);
  ASSERT_TRUE(wait_js(main_, "window.out !== undefined"));
  EXPECT_EQ(js(main_, "window.out"),
            (json{{"ok", false}, {"error", "command park ended without an answer"}}));

  park();
  ASSERT_TRUE(go_to(main_, "/allowed/other.html"));
  release_parked(1);
  EXPECT_EQ(invoke(main_, "echo", "{}"),
            (json{{"ok", true}, {"value", {{"args", json::object()}, {"webview", "main"}}}}));
}

TEST_F(GtkAppTest, APageOfARefusedOriginGetsTheRefusalAndNoHandlerRuns) {
  start("/refused/page.html");
  ASSERT_TRUE(loaded(main_, "/refused/page.html"));
  EXPECT_EQ(invoke(main_, "echo", "{}"),
            (json{{"ok", false}, {"error", "Command echo not allowed by ACL"}}));
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(GtkAppTest, EmittedEventsReachTheListenersInOrder) {
  start("/allowed/page.html");
  ASSERT_TRUE(loaded(main_, "/allowed/page.html"));
  js(main_,
     "window.got = []; window.__TEST_IPC__.listen('ping', e => window.got.push(e.payload))"
     ".then(() => window.listening = true, e => window.listening = e); 0");
  ASSERT_TRUE(wait_js(main_, "window.listening === true"));
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(handle_.emit("ping", json{{"n", n}}));
  EXPECT_TRUE(handle_.emit("other", json{{"n", 0}}));
  ASSERT_TRUE(wait_js(main_, "window.got.length === 3"));
  EXPECT_EQ(js(main_, "window.got"), json({{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}));
}

TEST_F(GtkAppTest, ClosingTheLastWindowEndsTheLoopWithStatusZero) {
  start("/allowed/page.html");
  WindowOptions second;
  second.label = "second";
  second.url = server_->url("/refused/page.html");
  auto built = handle_.build_window(second);  // from the test thread: queued and awaited
  ASSERT_TRUE(built);
  std::optional<WindowHandle> main = handle_.webview_by_label("main");
  ASSERT_TRUE(main);

  // Requests and queries from another thread reach the native window.
  EXPECT_TRUE(main->set_title("from a thread"));
  EXPECT_TRUE(eventually([&] {
    auto url = main->current_url();
    return url && url.value() == server_->url("/allowed/page.html");
  }));
  EXPECT_EQ(on_loop<std::string>(poster(),
                                 [&] {
                                   return std::string(gtk_window_get_title(
                                       platform::gtk::native_window(*backend_, main_)));
                                 }),
            "from a thread");

  const auto close = [&](platform::WindowId id) {
    handle_.run_on_loop(
        [this, id] { gtk_window_close(platform::gtk::native_window(*backend_, id)); });
  };
  close(main_);
  ASSERT_TRUE(eventually([&] { return !handle_.webview_by_label("main").has_value(); }));
  EXPECT_FALSE(main->current_url());  // fails at once for a closed window
  EXPECT_FALSE(loop_ended());

  close(built.value().id());
  ASSERT_EQ(loop_done_.wait_for(PAGE_TIMEOUT), std::future_status::ready);
  EXPECT_EQ(status_, 0);
  EXPECT_FALSE(built.value().current_url());
  EXPECT_FALSE(built.value().set_title("after the end"));
}

}  // namespace
}  // namespace gui_test
