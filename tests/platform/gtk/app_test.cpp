// The platform core on the WebKitGTK backend: the page API, the access check, events
// and the end of the loop, in real web views under Xvfb.

#include "platform/app.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app_fixture.h"

namespace gui_test {
namespace {

TEST_F(GtkAppTest, InvokeRoundTripsThroughThePageApiOfTheTopFrameOnly) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  ASSERT_TRUE(wait_js(main_,
                      "frames.length === 1 && frames[0].document.readyState === 'complete'"
                      " && frames[0].atParse !== undefined"));
  // The page API exists before the page's own scripts run, and only in the top frame.
  EXPECT_EQ(js(main_,
               "[window.atParse, frames[0].atParse, typeof frames[0].__TEST_IPC__,"
               " typeof window.webkit, typeof frames[0].webkit]"),
            json({"object", "undefined", "undefined", "undefined", "undefined"}));

  EXPECT_EQ(invoke(main_, "echo", "{x: 1, s: 'é'}"), echoed(json{{"x", 1}, {"s", "é"}}));
  EXPECT_EQ(invoke(main_, "fail", "{}"), (json{{"ok", false}, {"error", "boom"}}));
  EXPECT_EQ(invoke(main_, "deferred", "{}"), (json{{"ok", true}, {"value", "done later"}}));
  EXPECT_EQ(invoke(main_, "nothing_here", "{}"),
            (json{{"ok", false}, {"error", "Command nothing_here not found"}}));
}

// A call the program lets go of unanswered is rejected with the platform's text,
// not left to WebKit's empty automatic reply; one owed to a page that has gone
// breaks nothing, and the page on show still gets its answers.
TEST_F(GtkAppTest, ACallLetGoOfWithoutAnAnswerIsRejectedWithOurText) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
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
  ASSERT_TRUE(answered(main_, "window.out !== undefined"));
  EXPECT_EQ(js(main_, "window.out"),
            (json{{"ok", false}, {"error", "command park ended without an answer"}}));

  park();
  ASSERT_TRUE(go_to(main_, "/allowed/other.html"));
  release_parked(1);
  EXPECT_EQ(invoke(main_, "echo", "{}"), echoed(json::object()));
}

// WebKit hands an answer to the document that asked even after the window has gone to
// another page of the same origin, where the old page's handlers would run against
// the new one: nothing of them runs, whether the call succeeded or failed.
TEST_F(GtkAppTest, AnswersForAPageNoLongerShownRunNoneOfItsHandlers) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  js(main_,
     "for (let i = 0; i < 2; i++) window.__TEST_IPC__.invoke('park', {}).then("
     "  v => window.out = (window.out || []).concat([v]),"
     "  e => window.out = (window.out || []).concat([e])); 0");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(parked_mutex_);
    return parked_.size() == 2;
  }));
  ASSERT_TRUE(go_to(main_, "/allowed/other.html"));
  {
    std::lock_guard lock(parked_mutex_);
    EXPECT_TRUE(parked_[0]->resolve("for the old page"));
    EXPECT_TRUE(parked_[1]->reject("refused for the old page"));
  }
  // The old page's answers went out before this call's, on the same connection, and
  // what waits on them runs no later than the new page's own call returns.
  EXPECT_EQ(invoke(main_, "echo", "{}"), echoed(json::object()));
  EXPECT_EQ(js(main_, "[typeof window.out, document.title]"), json({"undefined", "other"}));
}

TEST_F(GtkAppTest, APageOfARefusedOriginGetsTheRefusalAndNoHandlerRuns) {
  ASSERT_TRUE(start_loaded("/refused/page.html"));
  EXPECT_EQ(invoke(main_, "echo", "{}"), refused("echo"));
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(GtkAppTest, EmittedEventsReachTheListenersInOrder) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  js(main_,
     "window.got = []; window.__TEST_IPC__.listen('ping', e => window.got.push(e.payload))"
     ".then(() => window.listening = true, e => window.listening = e); 0");
  ASSERT_TRUE(answered(main_, "window.listening === true"));
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(handle_.emit("ping", json{{"n", n}}));
  EXPECT_TRUE(handle_.emit("other", json{{"n", 0}}));
  // Quotes, backslashes, line breaks and characters beyond ASCII arrive as they left.
  const json text = {{"s", "it's \\ \"q\" \n\u2028 \xe6\x95\xb0 </script>"}};
  EXPECT_TRUE(handle_.emit("ping", text));
  ASSERT_TRUE(answered(main_, "window.got.length === 4"));
  EXPECT_EQ(js(main_, "window.got"), json({{{"n", 1}}, {{"n", 2}}, {{"n", 3}}, text}));
}

// Events emitted after a listen was granted can reach the page before it has read
// the listen's answer: WebKit settles the transport's promise as the answer comes in,
// but may run what waits on it only once a later script, such as an event's, has run.
// Such events are held for the handler and reach it, in order, once, before the
// listen resolves; later ones reach the handler itself.
TEST_F(GtkAppTest, EventsThatComeBeforeTheListensAnswerReachTheHandlerInOrderOnce) {
  std::atomic<bool> armed{false};
  access_watch_ = [this, &armed](const platform::AccessRequest& request) {
    if (request.command != "plugin:event|listen" || !armed.exchange(false)) return;
    WebKitWebView* view = platform::gtk::native_web_view(*backend_, main_);
    // Whether the page reads the answer before the events sent after it depends on
    // what else the web process runs in between. So that one event surely comes
    // first, one is handed over now, as the platform hands events (this listen is the
    // page's first: handler 1).
    std::string batch;
    platform::add_event_entry(batch, "tick", {1}, "0");
    const std::string early =
        platform::make_event_script(platform::core_of(handle_).document_token(main_), batch);
    webkit_web_view_evaluate_javascript(view, early.c_str(), -1, platform::BRIDGE_WORLD, nullptr,
                                        nullptr, nullptr, nullptr);
    // The page's thread is held while the grant's answer and the events sent after it
    // arrive, so that they wait there together.
    const char busy[] = "{const t = performance.now(); while (performance.now() - t < 1000);}";
    webkit_web_view_evaluate_javascript(view, busy, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    // Once this call has been granted and answered.
    g_idle_add(
        [](gpointer app) -> gboolean {
          for (int n = 1; n <= 5; ++n) static_cast<platform::AppHandle*>(app)->emit("tick", n);
          return G_SOURCE_REMOVE;
        },
        &handle_);
  };
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  armed = true;
  js(main_,
     "window.got = []; window.listening = false;"
     "window.__TEST_IPC__.listen('tick', e => got.push([e.payload, window.listening]))"
     "  .then(() => window.listening = true, e => window.listening = e); 0");
  ASSERT_TRUE(answered(main_, "window.listening === true"));
  EXPECT_TRUE(handle_.emit("tick", 6));
  // Events arrive in order: once the last one is in, every earlier one has been handled.
  ASSERT_TRUE(
      answered(main_, "window.got.length > 0 && window.got[window.got.length - 1][0] === 6"));
  const json got = js(main_, "window.got");
  EXPECT_EQ(js(main_, "window.got.map(g => g[0])"), json({0, 1, 2, 3, 4, 5, 6})) << got;
  // The listen resolved once, after the held events had been handed over.
  EXPECT_EQ(js(main_,
               "[window.got[0][1], window.got[got.length - 1][1],"
               " window.got.every((g, i) => !g[1] || i === got.length - 1 || got[i + 1][1])]"),
            json({false, true, true}))
      << got;
}

// A page that listens as it loads, left for another and shown again by Back.
class GtkBackTest : public GtkAppTest {
 protected:
  // With `engine_keeps_pages`, the window's back/forward cache is turned on, as if
  // the engine kept the page whatever the window asked.
  void visit_leave_and_return(bool engine_keeps_pages) {
    start(page_);
    if (engine_keeps_pages) {
      on_loop<bool>(poster(), [this] {
        webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_of(main_)()), TRUE);
        return true;
      });
    }
    ASSERT_TRUE(loaded(main_, page_));
    ASSERT_TRUE(wait_js(main_, "window.listening === true"));
    js(main_, "window.before = true; 0");
    ASSERT_TRUE(go_to(main_, std::string(CACHEABLE_PATH) + "allowed/away.html"));
    js(main_, "history.back(); 0");
    ASSERT_TRUE(wait_js(main_, "location.href === '" + server_->url(page_) +
                                   "' && document.readyState === 'complete' && "
                                   "window.listening === true"));
  }
  // A second handler for "tick", which collects into window.second.
  void listen_again() {
    js(main_,
       "window.second = []; window.__TEST_IPC__.listen('tick', e => second.push(e.payload))"
       "  .then(() => window.again = true, e => window.again = e); 0");
    ASSERT_TRUE(answered(main_, "window.again === true"));
  }

  const std::string page_ = std::string(CACHEABLE_PATH) + "allowed/listener.html";
};

// A page shown again by Back is a new document, which listens anew as it loads:
// every event reaches each of its handlers once, and nothing of the first visit runs.
TEST_F(GtkBackTest, BackShowsAListeningPageAnewAndEachEventReachesItsHandlersOnce) {
  ASSERT_NO_FATAL_FAILURE(visit_leave_and_return(false));
  EXPECT_EQ(js(main_, "[window.before === undefined, window.restored]"), json({true, false}));
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(handle_.emit("tick", n));
  ASSERT_NO_FATAL_FAILURE(listen_again());
  for (int n = 4; n <= 5; ++n) EXPECT_TRUE(handle_.emit("tick", n));
  ASSERT_TRUE(answered(main_, "window.second.length >= 2"));
  EXPECT_EQ(js(main_, "[window.heard, window.second]"), json::parse("[[1,2,3,4,5],[4,5]]"));
}

// Should the engine keep a page for Back all the same, its handlers from before
// never run again: events name the handlers whose listen was granted, and the
// listens of the page's first visit ended when it was left.
TEST_F(GtkBackTest, AHandlerRunsOnlyOnTheStrengthOfItsOwnListen) {
  ASSERT_NO_FATAL_FAILURE(visit_leave_and_return(true));
  ASSERT_EQ(js(main_, "[window.before, window.restored]"), json({true, true}))
      << "the engine did not keep the page";
  EXPECT_TRUE(handle_.emit("tick", 1));
  ASSERT_NO_FATAL_FAILURE(listen_again());
  for (int n = 2; n <= 3; ++n) EXPECT_TRUE(handle_.emit("tick", n));
  ASSERT_TRUE(answered(main_, "window.second.length >= 2"));
  EXPECT_EQ(js(main_, "[window.heard, window.second]"), json::parse("[[],[2,3]]"));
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
