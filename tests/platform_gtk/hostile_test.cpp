// Hostile pages against the platform in real web views: oversized and deeply
// nested messages, messages without the key, a refused page that tries to listen,
// and a web process that dies under its page.

#include <signal.h>
#include <unistd.h>

#include <string>

#include "app_fixture.h"

namespace gui_test {
namespace {

bool has_line(const Lines& lines, const std::string& wanted) {
  for (const auto& line : lines.all())
    if (line == wanted) return true;
  return false;
}

TEST_F(GtkAppTest, OversizedDeepAndKeylessMessagesCostTheLoopNothing) {
  start("/allowed/page.html");
  ASSERT_TRUE(loaded(main_, "/allowed/page.html"));
  const json too_large = {{"ok", false},
                          {"error", "invalid bridge message: larger than 1048576 bytes"}};
  EXPECT_EQ(invoke(main_, "echo", "{s: 'x'.repeat(64 << 20)}"), too_large);
  EXPECT_EQ(
      invoke(main_, "echo",
             "(() => { let a = []; for (let i = 0; i < 100; i++) a = [a]; "
             "return a; })()"),
      (json{{"ok", false}, {"error", "invalid bridge message: nested deeper than 64 levels"}}));
  // Straight to the transport, without the key: dropped, so WebKit settles the
  // page's promise with nothing once the reply is let go.
  js(main_,
     "window.raw = undefined; window.webkit.messageHandlers.platformBridge"
     ".postMessage('['.repeat(64 << 20)).then(v => window.raw = {value: v === undefined}); 0");
  ASSERT_TRUE(wait_js(main_, "window.raw !== undefined"));
  EXPECT_EQ(js(main_, "window.raw"), (json{{"value", true}}));
  EXPECT_TRUE(eventually([&] {
    return has_line(lines_, "[bridge] dropped a page call without the run's invoke key\n");
  }));
  EXPECT_EQ(calls_.load(), 0);
  EXPECT_EQ(invoke(main_, "echo", "{n: 1}"),
            (json{{"ok", true}, {"value", {{"args", {{"n", 1}}}, {"webview", "main"}}}}));

  // A page the table refuses hears so before its body is looked at.
  ASSERT_TRUE(go_to(main_, "/refused/page.html"));
  EXPECT_EQ(invoke(main_, "echo", "{s: 'x'.repeat(64 << 20)}"),
            (json{{"ok", false}, {"error", "Command echo not allowed by ACL"}}));
  EXPECT_EQ(calls_.load(), 1);
}

// A page that an allowed page left for a refused one gets none of its
// predecessor's events, and its own handlers never exist.
TEST_F(GtkAppTest, ARefusedSuccessorNeverHearsWhatItsPredecessorListenedFor) {
  start("/allowed/page.html");
  ASSERT_TRUE(loaded(main_, "/allowed/page.html"));
  js(main_, "window.__TEST_IPC__.listen('ping', () => {}).then(() => window.listening = true); 0");
  ASSERT_TRUE(wait_js(main_, "window.listening === true"));
  ASSERT_TRUE(go_to(main_, "/refused/page.html"));
  js(main_,
     "window.got = 0; window.refusals = [];"
     "for (let i = 0; i < 20; i++) window.__TEST_IPC__.listen('ping', () => window.got++)"
     "  .catch(e => window.refusals.push(e)); 0");
  ASSERT_TRUE(wait_js(main_, "window.refusals.length === 20"));
  EXPECT_EQ(js(main_, "window.refusals[19]"), "Command plugin:event|listen not allowed by ACL");
  for (int n = 0; n < 10; ++n) EXPECT_TRUE(handle_.emit("ping", json{{"n", n}}));
  // As if a delivery had been let through anyway: the page holds no handler.
  js(main_, "window.__TEST_IPC__.__deliver('ping', {n: -1}); 0");
  on_loop<bool>(poster(), [] { return true; });  // every emit has been handed over
  EXPECT_EQ(js(main_, "window.got"), 0);
}

TEST_F(GtkAppTest, AnEndedWebProcessReloadsThePageWhichThenAnswersAgain) {
  start("/allowed/page.html");
  ASSERT_TRUE(loaded(main_, "/allowed/page.html"));
  // The page to reload is the one on show, not the one the window opened on.
  ASSERT_TRUE(go_to(main_, "/allowed/other.html"));
  js(main_, "history.replaceState(null, '', '/allowed/other.html?state=1'); 0");
  js(main_,
     "window.before = true; for (let i = 0; i < 20; i++) window.__TEST_IPC__.invoke('park', {});"
     "0");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(parked_mutex_);
    return parked_.size() == 20;
  }));

  const auto processes = child_processes(getpid(), "WebKitWebProces");
  ASSERT_FALSE(processes.empty());
  for (const int pid : processes) kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] {
    return has_line(
        lines_, "[webview] the web process of window `main` ended: crashed; reloading the page\n");
  }));
  ASSERT_TRUE(wait_js(main_, "document.readyState === 'complete' && window.before === undefined"));
  EXPECT_TRUE(loaded(main_, "/allowed/other.html?state=1"));

  // What the dead page was owed goes nowhere, and costs nothing.
  {
    std::lock_guard lock(parked_mutex_);
    for (const auto& responder : parked_) EXPECT_TRUE(responder->resolve("too late"));
  }
  EXPECT_EQ(invoke(main_, "echo", "{again: true}"),
            (json{{"ok", true}, {"value", {{"args", {{"again", true}}}, {"webview", "main"}}}}));
}

}  // namespace
}  // namespace gui_test
