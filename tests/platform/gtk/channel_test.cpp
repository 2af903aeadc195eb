// Each document's channel to the native side, in real web views under Xvfb: a call
// is taken as the document that made it and never once that document has gone,
// events reach only the document they are for, and a page that runs the
// document-start scripts again (document.open() and write()) gets no second channel.

#include <string>
#include <vector>

#include "app_fixture.h"

namespace gui_test {
namespace {

// What the access check was asked, call by call.
class Checks {
 public:
  test_support::FakeAuthority::Watch watch() {
    return [this](const platform::AccessRequest& request) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(request.command), request.origin.url});
    };
  }
  // The calls judged as coming from a page whose address starts with `prefix`.
  std::size_t from(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [command, url] : seen_)
      if (url.rfind(prefix, 0) == 0) ++count;
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

class GtkChannelTest : public GtkAppTest {
 protected:
  // The page of `url` (from the one shown now) queues `calls` echo calls, which the
  // table refuses it, and at once goes to the allowed page of this server: the
  // calls still waiting in its channel must go nowhere.
  void flood_and_leave(const std::string& hostile_url, int calls) {
    access_watch_ = checks_.watch();
    ASSERT_TRUE(start_loaded("/allowed/page.html"));
    js(main_, "location.href = '" + hostile_url + "'; 0");
    ASSERT_TRUE(wait_js(
        main_, "location.href === '" + hostile_url + "' && document.readyState === 'complete'"));
    ASSERT_EQ(invoke(main_, "echo", "{}"), refused("echo"));
    const std::string allowed = server_->url("/allowed/other.html");
    js(main_,
       "window.answers = {};"
       "addEventListener('pagehide', () => window.left = true);"
       "for (let i = 0; i < " +
           std::to_string(calls) +
           "; i++) window.__TEST_IPC__.invoke('echo', {i}).then("
           "  v => answers.granted = (answers.granted || 0) + 1,"
           "  e => answers[e] = (answers[e] || 0) + 1);"
           "location.href = '" +
           allowed + "'; 0");
    ASSERT_TRUE(loaded(main_, "/allowed/other.html"));
    // The new page makes calls of its own, one after the other: had the old page's
    // queue gone on, its calls would have gone out meanwhile, as this page's.
    for (int n = 0; n < 20; ++n)
      ASSERT_EQ(invoke(main_, "echo", "{n: " + std::to_string(n) + "}"), echoed(json{{"n", n}}));
    EXPECT_EQ(calls_.load(), 20);
    EXPECT_EQ(checks_.from(server_->url("/allowed/other.html")), 20u);
    // Nor did the old page send anything once it was left: the native side would have
    // dropped it (what the page sent before, it answered before the page was left,
    // since one web process reports in order).
    for (const auto& line : lines_.all())
      EXPECT_EQ(line.find("[bridge] dropped"), std::string::npos);
  }

  Checks checks_;
};

TEST_F(GtkChannelTest, AQueuedCallOfALeftPageOfTheSameOriginIsNeverTakenAsTheNextPages) {
  flood_and_leave(server_->url("/refused/page.html"), 3000);
}

TEST_F(GtkChannelTest, AQueuedCallOfALeftPageOfAnotherSiteIsNeverTakenAsTheNextPages) {
  // Not listed: the table allows this server's pages on 127.0.0.1 only.
  const std::string other_site =
      "https://localhost:" + server_->url("/").substr(std::string("https://127.0.0.1:").size()) +
      "allowed/page.html";
  flood_and_leave(other_site, 3000);
}

// A batch of events names the document it is for: the one the window shows next,
// whatever it listened for, hears nothing of it.
TEST_F(GtkChannelTest, EventsReachOnlyTheDocumentTheyAreFor) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  const auto listen = [&] {
    js(main_,
       "window.got = []; window.__TEST_IPC__.listen('tick', e => got.push(e.payload))"
       "  .then(() => window.listening = true, e => window.listening = e); 0");
    return answered(main_, "window.listening === true");
  };
  ASSERT_TRUE(listen());
  const std::string first = document_token(main_);
  ASSERT_TRUE(go_to(main_, "/allowed/other.html"));
  ASSERT_TRUE(listen());  // handler 1, as on the first page
  const std::string second = document_token(main_);
  ASSERT_NE(first, second);
  deliver_as_platform(main_, first, "tick", {1}, "1");
  deliver_as_platform(main_, second, "tick", {1}, "2");
  ASSERT_TRUE(answered(main_, "window.got.length >= 1"));
  EXPECT_EQ(js(main_, "window.got"), json({2}));
}

// Calls the native side does not take as the document's own (they carried an earlier
// document's token, as a document that began before the platform had seen it would)
// wait, in order with the calls after them, for the document's own token, each sent
// once with the refused token and never again; however many there are, every later
// call of the page is answered too.
TEST_F(GtkChannelTest, CallsNotTakenForTheirTokenWaitInOrderForTheDocumentsOwn) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  const std::string own = document_token(main_);
  const char* world = platform::BRIDGE_WORLD;
  const auto dropped = [&] {
    std::size_t count = 0;
    for (const auto& line : lines_.all())
      if (line == "[bridge] dropped a page call not made by the document on show\n") ++count;
    return count;
  };
  int made = 0;
  for (const int refused : {2, 20}) {
    SCOPED_TRACE(refused);
    js(main_, "self.platformBridgeChannel.open('" + std::string(own.size(), '0') + "'); 0", world);
    js(main_, "window.out = []; for (let n = 1; n <= " + std::to_string(refused) +
                  "; n++) window.__TEST_IPC__.invoke('echo', {n}).then(v => out.push(v.args.n),"
                  "  e => out.push(e)); 0");
    if (refused == 2) {
      // Each was dropped once (the first few drops are told line by line): a call sent
      // again with the refused token would have been dropped again meanwhile.
      ASSERT_TRUE(arrives([&] { return dropped() >= 2; }));
      for (int i = 0; i < 5; ++i) js(main_, "0");
      EXPECT_EQ(dropped(), 2u);
    } else {
      ASSERT_TRUE(arrives([&] { return dropped() >= platform::LinePolicy::FIRST_LINES; }));
    }
    EXPECT_EQ(js(main_, "window.out"), json::array());
    EXPECT_EQ(calls_.load(), made);
    js(main_, "self.platformBridgeChannel.open('" + own + "'); 0", world);
    ASSERT_TRUE(answered(main_, "window.out.length === " + std::to_string(refused)))
        << js(main_, "window.out");
    json in_order = json::array();
    for (int n = 1; n <= refused; ++n) in_order.push_back(n);
    EXPECT_EQ(js(main_, "window.out"), in_order);
    EXPECT_EQ(invoke(main_, "echo", "{n: 0}"), echoed(json{{"n", 0}}));
    made += refused + 1;
    EXPECT_EQ(calls_.load(), made);
  }
}

// A page that calls as it is parsed, before its channel can have had its token, sends
// nothing until it has: every call is answered, and none is dropped on the way.
TEST_F(GtkChannelTest, CallsMadeWhileAPageLoadsWaitForItsTokenAndAreAnswered) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  json in_order = json::array();
  for (int n = 1; n <= 20; ++n) in_order.push_back(n);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    js(main_, "location.href = '/allowed/calls-at-once.html?" + std::to_string(round) + "'; 0");
    ASSERT_TRUE(wait_js(main_, "location.search === '?" + std::to_string(round) +
                                   "' && document.readyState === 'complete'"));
    ASSERT_TRUE(answered(main_, "window.answers.length === 20"));
    EXPECT_EQ(js(main_, "window.answers"), in_order);
  }
  EXPECT_EQ(calls_.load(), 100);
  for (const auto& line : lines_.all()) EXPECT_EQ(line.find("[bridge] dropped"), std::string::npos);
}

// Documents that replace their page without the engine reporting a commit (the result
// of a javascript: URL, the later parts of a multipart answer) get a working channel
// too, judged by their own origin, which is their predecessor's: calls they make as
// they begin are answered or refused as that origin's, none waits for ever.
TEST_F(GtkChannelTest, DocumentsTheEngineDidNotReportAreAnsweredAsTheirOrigin) {
  access_watch_ = checks_.watch();
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  json in_order = json::array();
  json refusals = json::array();
  for (int n = 1; n <= 20; ++n) {
    in_order.push_back(n);
    refusals.push_back("Command echo not allowed by ACL");
  }
  const std::string replace = "location.href = 'javascript:' + encodeURIComponent(JSON.stringify(" +
                              json(std::string("<title>replaced</title>") + CALLS_AT_ONCE).dump() +
                              ")); 0";
  js(main_, replace);
  ASSERT_TRUE(answered(main_, "document.title === 'replaced' && window.answers.length === 20"));
  EXPECT_EQ(js(main_, "window.answers"), in_order);
  EXPECT_EQ(checks_.from(server_->url("/allowed/page.html")), 20u);

  ASSERT_TRUE(go_to(main_, "/allowed/parts.html"));
  ASSERT_TRUE(wait_js(main_, "document.title === '3'"));
  ASSERT_TRUE(answered(main_, "window.answers.length === 20"));
  EXPECT_EQ(js(main_, "window.answers"), in_order);
  // Each earlier part may have been replaced before all of its calls went out.
  const int allowed_calls = calls_.load();
  EXPECT_GE(allowed_calls, 20 + 20);

  ASSERT_TRUE(go_to(main_, "/refused/page.html"));
  js(main_, replace);
  ASSERT_TRUE(answered(main_, "document.title === 'replaced' && window.answers.length === 20"));
  EXPECT_EQ(js(main_, "window.answers"), refusals);
  ASSERT_TRUE(go_to(main_, "/refused/parts.html"));
  ASSERT_TRUE(wait_js(main_, "document.title === '2'"));
  ASSERT_TRUE(answered(main_, "window.answers.length === 20"));
  EXPECT_EQ(js(main_, "window.answers"), refusals);
  // Nothing of the refused documents reached the program.
  EXPECT_EQ(calls_.load(), allowed_calls);
}

// document.open() then write() runs the document-start scripts again in the same
// document. Whether the page listens for the bridge's handover, cancels it or offers
// a target of its own, it sees nothing of the channel and gets no second one: its
// calls still go through the one channel, within the one bound.
TEST_F(GtkChannelTest, RewritingTheDocumentGivesThePageNoSecondChannel) {
  ASSERT_TRUE(start_loaded("/allowed/page.html"));
  const json rounds = js(main_, R"(
    window.heard = [];
    let mine = false;
    const names = ['platform-bridge-offer', 'platform-bridge-ready', 'platform-bridge-answer',
                   'platform-bridge-events'];
    const own = new EventTarget();
    for (const name of names) own.addEventListener(name, e => heard.push('own ' + name));
    for (let round = 0; round < 6; round++) {
      document.open();
      for (const name of names) {
        addEventListener(name, e => {
          if (!mine) heard.push([name, String(e.relatedTarget)]);
          if (round % 2) e.preventDefault();
        }, true);
      }
      document.write('<html><body>round ' + round + '</body></html>');
      document.close();
      // A target of the page's own, offered as the bridge offers its own, and a call on it.
      mine = true;
      dispatchEvent(new FocusEvent('platform-bridge-offer', {relatedTarget: own, cancelable: true}));
      dispatchEvent(new Event('platform-bridge-ready', {cancelable: true}));
      own.dispatchEvent(new CustomEvent('platform-bridge-call', {detail: '1,"cmd":"echo","args":{}}'}));
      mine = false;
    }
    document.body.textContent)");
  ASSERT_EQ(rounds, "round 5");
  EXPECT_EQ(invoke(main_, "echo", "{n: 1}"), echoed(json{{"n", 1}}));

  const std::size_t bound = platform::MAX_CALLS_IN_FLIGHT;
  const auto parked = [&] {
    std::lock_guard lock(parked_mutex_);
    return parked_.size();
  };
  js(main_, "for (let i = 0; i < " + std::to_string(bound + 4) +
                "; i++) window.__TEST_IPC__.invoke('park', {}); 0");
  ASSERT_TRUE(arrives([&] { return parked() >= bound; }));
  js(main_, "0");
  EXPECT_EQ(parked(), bound);
  EXPECT_EQ(calls_.load(), static_cast<int>(bound) + 1);
  // Nothing of the channel reached the page's listeners, nor its own target.
  EXPECT_EQ(js(main_, "window.heard"), json::array());
  std::lock_guard lock(parked_mutex_);
  for (const auto& responder : parked_) responder->resolve("done");
}

}  // namespace
}  // namespace gui_test
