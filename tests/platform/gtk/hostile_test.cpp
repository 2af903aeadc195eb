// Hostile pages against the platform in real web views: oversized and deeply
// nested messages, messages without the key, a refused page that tries to listen,
// a frame of another origin and page scripts after the bridge's channel, a flood of
// calls, and a web process that dies under its page.

#include <signal.h>
#include <unistd.h>

#include <string>

#include "app_fixture.h"
#include "platform/bridge_script.h"

namespace gui_test {
namespace {

bool has_line(const Lines& lines, const std::string& wanted) {
  for (const auto& line : lines.all())
    if (line == wanted) return true;
  return false;
}

TEST_F(GtkAppTest, OversizedDeepAndKeylessMessagesCostTheLoopNothing) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  const json too_large = {{"ok", false},
                          {"error", "invalid bridge message: larger than 1048576 bytes"}};
  EXPECT_EQ(invoke(main_, "echo", "{s: 'x'.repeat(64 << 20)}"), too_large);
  EXPECT_EQ(invoke(main_, "echo", "{s: 'x'.repeat(2 << 20)}"), too_large);
  EXPECT_EQ(
      invoke(main_, "echo",
             "(() => { let a = []; for (let i = 0; i < 100; i++) a = [a]; "
             "return a; })()"),
      (json{{"ok", false}, {"error", "invalid bridge message: nested deeper than 64 levels"}}));
  // Page scripts have no transport of their own. Straight to it from the bridge's
  // world, without the document's token: dropped, so WebKit settles the promise with
  // nothing once the reply is let go.
  EXPECT_EQ(js(main_, "typeof window.webkit"), "undefined");
  js(main_,
     "window.raw = undefined; window.webkit.messageHandlers.platformBridge"
     ".postMessage('['.repeat(64 << 20)).then(v => window.raw = {value: v === undefined}); 0",
     platform::BRIDGE_WORLD);
  ASSERT_TRUE(wait_js(main_, "window.raw !== undefined", platform::BRIDGE_WORLD));
  EXPECT_EQ(js(main_, "window.raw", platform::BRIDGE_WORLD), (json{{"value", true}}));
  EXPECT_TRUE(eventually([&] {
    return has_line(lines_, "[bridge] dropped a page call not made by the document on show\n");
  }));
  EXPECT_EQ(calls_.load(), 0);
  EXPECT_EQ(invoke(main_, "echo", "{n: 1}"), echoed(json{{"n", 1}}));

  // A page the table refuses hears so before its body is looked at.
  ASSERT_TRUE(go_to(main_, "/refused/page.html"));
  EXPECT_EQ(invoke(main_, "echo", "{s: 'x'.repeat(64 << 20)}"), refused("echo"));
  EXPECT_EQ(calls_.load(), 1);
}

// A page that an allowed page left for a refused one gets none of its
// predecessor's events, and its own handlers never exist.
TEST_F(GtkAppTest, ARefusedSuccessorNeverHearsWhatItsPredecessorListenedFor) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  js(main_, "window.__TEST_IPC__.listen('ping', () => {}).then(() => window.listening = true); 0");
  ASSERT_TRUE(answered(main_, "window.listening === true"));
  ASSERT_TRUE(go_to(main_, "/refused/page.html"));
  js(main_,
     "window.got = 0; window.refusals = [];"
     "for (let i = 0; i < 20; i++) window.__TEST_IPC__.listen('ping', () => window.got++)"
     "  .catch(e => window.refusals.push(e)); 0");
  ASSERT_TRUE(answered(main_, "window.refusals.length === 20"));
  EXPECT_EQ(js(main_, "window.refusals[19]"), "Command plugin:event|listen not allowed by ACL");
  for (int n = 0; n < 10; ++n) EXPECT_TRUE(handle_.emit("ping", json{{"n", n}}));
  // As if a delivery for this very page had been let through anyway: the page holds
  // no handler, and its own scripts have no way to hand it events.
  deliver_as_platform(main_, document_token(main_), "ping", {1, 2, 20}, "{\"n\":-1}");
  EXPECT_EQ(js(main_, "typeof window.__TEST_IPC__.__deliver"), "undefined");
  on_loop<bool>(poster(), [] { return true; });  // every emit has been handed over
  EXPECT_EQ(js(main_, "window.got"), 0);
}

// A frame of another origin inside an allowed page tries every way it has toward
// the native side; none exists, so nothing reaches the core, not even a message
// without the key.
TEST_F(GtkAppTest, AFrameOfAnotherOriginHasNoWayToTheNativeSide) {
  ASSERT_TRUE(start_loaded("/allowed/framed.html"));
  ASSERT_TRUE(wait_js(main_, "window.reports.length === 1"));
  ASSERT_EQ(js(main_, "window.reports[0].tried"), json::parse(R"({
    "own webkit": "undefined",
    "own handler": "threw TypeError",
    "own api": "undefined",
    "parent api": "threw SecurityError",
    "parent webkit": "threw SecurityError",
    "top listen": "threw SecurityError",
    "offer here": "false",
    "offer at top": "threw SecurityError",
    "ready here": "false",
    "post to top": "posted"
  })"));
  EXPECT_EQ(invoke(main_, "echo", "{n: 1}"), echoed(json{{"n", 1}}));
  js(main_, "frames[0].postMessage('report', '*'); 0");
  ASSERT_TRUE(wait_js(main_, "window.reports.length === 2"));
  EXPECT_EQ(js(main_, "window.reports[1].heard"), json::array());
  // The frame's script ran in full; only the top page's call reached the core.
  EXPECT_EQ(calls_.load(), 1);
  EXPECT_TRUE(lines_.all().empty());
}

// Page scripts that replace every built-in the page API could use on its channel
// never see the channel's private target, so they cannot hand it to a frame: none of
// their replacements is given it, none runs while an event on it is being dispatched
// (when `window.event` would name it), and a target of their own offered through the
// bridge's handover, or calls dispatched on it, reach nobody.
TEST_F(GtkAppTest, NoPageScriptObtainsTheBridgesChannel) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  const json installed = js(main_, R"(
    // The handover again, as the page: answered by nobody.
    window.offers = 0;
    addEventListener('platform-bridge-offer', () => offers++);
    dispatchEvent(new Event('platform-bridge-ready', {cancelable: true}));
    const own = new EventTarget();
    window.ownHeard = [];
    own.addEventListener('platform-bridge-answer', e => ownHeard.push(e.detail));
    window.ownTaken = [FocusEvent, MouseEvent].map(E => !dispatchEvent(
        new E('platform-bridge-offer', {relatedTarget: own, cancelable: true})));
    own.dispatchEvent(new CustomEvent('platform-bridge-call', {detail: '1,"cmd":"echo","args":{}}'}));

    // The bridge's target: a bare EventTarget that is not the page's own.
    window.seen = [];
    const kept = [];
    window.lookAtKept = () => { for (const x of kept) note('made', x, []); };
    const apply = Reflect.apply;
    const protoOf = Object.getPrototypeOf;
    const bare = EventTarget.prototype;
    const getterOf = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
    const eventGetters = [getterOf(Event.prototype, 'target'),
                          getterOf(Event.prototype, 'currentTarget'),
                          getterOf(FocusEvent.prototype, 'relatedTarget'),
                          getterOf(MouseEvent.prototype, 'relatedTarget')];
    const currentEvent = getterOf(window, 'event');
    const read = (get, x) => { try { return apply(get, x, []); } catch (e) { return null; } };
    const isTarget = x => x !== null && typeof x === 'object' && x !== own && protoOf(x) === bare;
    const isBridges = x => isTarget(x) || eventGetters.some(get => isTarget(read(get, x)));
    const note = (what, self, args) => {
      if (isBridges(self)) seen.push(what + ' this');
      for (const a of args)
        if (isBridges(a) || (Array.isArray(a) && a.some(isBridges))) seen.push(what);
      if (isBridges(read(currentEvent, window))) seen.push(what + ' during');
    };
    const wrap = (owner, name, label) => {
      const original = owner[name];
      owner[name] = function (...args) {
        note(label, this, args);
        if (!new.target) return apply(original, this, args);
        const made = Reflect.construct(original, args);
        kept.push(made);  // an event made here is looked at again once dispatched
        return made;
      };
      owner[name].prototype = original.prototype;
    };
    const getter = (proto, name, label) => {
      const original = getterOf(proto, name);
      Object.defineProperty(proto, name, {configurable: true,
        get() { note(label, this, []); return apply(original, this, []); }});
    };
    for (const name of ['addEventListener', 'removeEventListener', 'dispatchEvent'])
      wrap(EventTarget.prototype, name, name);
    for (const name of ['preventDefault', 'stopPropagation', 'stopImmediatePropagation',
                        'composedPath'])
      wrap(Event.prototype, name, name);
    for (const name of ['EventTarget', 'Event', 'CustomEvent', 'FocusEvent', 'MouseEvent',
                        'MessageChannel', 'queueMicrotask', 'setTimeout'])
      wrap(window, name, name);
    for (const name of ['call', 'apply', 'bind']) wrap(Function.prototype, name, name);
    wrap(Reflect, 'apply', 'Reflect.apply');
    wrap(Promise.prototype, 'then', 'then');
    wrap(Promise, 'resolve', 'Promise.resolve');
    wrap(Promise, 'reject', 'Promise.reject');
    wrap(JSON, 'parse', 'JSON.parse');
    wrap(JSON, 'stringify', 'JSON.stringify');
    for (const name of ['slice', 'indexOf', 'charAt', 'charCodeAt', 'split'])
      wrap(String.prototype, name, name);
    for (const name of ['create', 'defineProperty', 'freeze', 'getPrototypeOf'])
      wrap(Object, name, name);
    getter(CustomEvent.prototype, 'detail', 'detail');
    getter(FocusEvent.prototype, 'relatedTarget', 'relatedTarget');
    getter(MouseEvent.prototype, 'relatedTarget', 'relatedTarget');
    getter(Event.prototype, 'target', 'target');
    getter(Event.prototype, 'currentTarget', 'currentTarget');
    getter(window, 'event', 'event');
    // Met by every promise resolved with an object, as an answer is.
    Object.defineProperty(Object.prototype, 'then', {configurable: true,
      get() { note('then getter', this, []); return undefined; }});
    window.got = [];
    window.__TEST_IPC__.listen('ping', e => got.push(e.payload))
      .then(() => window.listening = true, e => window.listening = e);
    0)");
  ASSERT_EQ(installed, 0);
  // The page's own handover went unanswered: nobody took its target, nobody offered one.
  ASSERT_EQ(js(main_, "[window.ownTaken, window.offers, window.ownHeard]"),
            json({{false, false}, 2, json::array()}));
  ASSERT_TRUE(answered(main_, "window.listening === true"));
  EXPECT_TRUE(handle_.emit("ping", json{{"n", 1}}));
  ASSERT_TRUE(answered(main_, "window.got.length === 1"));
  EXPECT_EQ(invoke(main_, "echo", "{n: 2}"), echoed(json{{"n", 2}}));
  EXPECT_EQ(invoke(main_, "fail", "{}"), (json{{"ok", false}, {"error", "boom"}}));
  EXPECT_EQ(js(main_, "lookAtKept(); ({seen: window.seen, ownHeard: window.ownHeard.length})"),
            (json{{"seen", json::array()}, {"ownHeard", 0}}));
  EXPECT_EQ(calls_.load(), 2);
}

// A document's calls beyond MAX_CALLS_IN_FLIGHT wait in its own process, in order,
// until an answer frees a place; they are neither lost nor refused.
TEST_F(GtkAppTest, ADocumentHasAtMostABoundedNumberOfCallsAtTheNativeSide) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  const std::size_t bound = platform::MAX_CALLS_IN_FLIGHT;
  constexpr std::size_t EXTRA = 4;
  js(main_,
     "window.settled = [];"
     "for (let i = 0; i < " +
         std::to_string(bound + EXTRA) +
         "; i++) window.__TEST_IPC__.invoke('park', {})"
         "  .then(v => settled.push(v));"
         "window.__TEST_IPC__.invoke('echo', {}).then(() => settled.push('echo')); 0");
  const auto parked = [&] {
    std::lock_guard lock(parked_mutex_);
    return parked_.size();
  };
  ASSERT_TRUE(arrives([&] { return parked() >= bound; }));
  // The page posted all it could at once, before this script's answer left it: what
  // has not arrived by then never went out.
  js(main_, "0");
  EXPECT_EQ(parked(), bound);
  // Each answer lets exactly one waiting call through, before the page hears the
  // answer: the echo, sent last, goes only once every call before it has had its
  // place, so it is answered last.
  for (std::size_t i = 0; i <= EXTRA; ++i) {
    std::shared_ptr<platform::Responder> responder;
    {
      std::lock_guard lock(parked_mutex_);
      responder = parked_[i];
    }
    EXPECT_TRUE(responder->resolve(static_cast<int>(i)));
    ASSERT_TRUE(answered(main_, "window.settled.length >= " + std::to_string(i + 1)));
    EXPECT_EQ(parked(), bound + std::min(i + 1, EXTRA)) << "after answer " << i;
  }
  ASSERT_TRUE(answered(main_, "window.settled.length === " + std::to_string(EXTRA + 2)));
  EXPECT_EQ(js(main_, "window.settled"), json({0, 1, 2, 3, 4, "echo"}));
  std::lock_guard lock(parked_mutex_);
  EXPECT_EQ(parked_.size(), bound + EXTRA);
  for (const auto& responder : parked_) responder->resolve("done");
}

TEST_F(GtkAppTest, AnEndedWebProcessReloadsThePageWhichThenAnswersAgain) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  // The page to reload is the one on show, not the one the window opened on.
  ASSERT_TRUE(go_to(main_, "/allowed/other.html"));
  js(main_, "history.replaceState(null, '', '/allowed/other.html?state=1'); 0");
  js(main_, "window.before = true; for (let i = 0; i < " +
                std::to_string(platform::MAX_CALLS_IN_FLIGHT) +
                "; i++) window.__TEST_IPC__.invoke('park', {}); 0");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(parked_mutex_);
    return parked_.size() == platform::MAX_CALLS_IN_FLIGHT;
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
  EXPECT_EQ(invoke(main_, "echo", "{again: true}"), echoed(json{{"again", true}}));
}

}  // namespace
}  // namespace gui_test
