// The WebKitGTK backend driven directly (no platform core), under Xvfb.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/bridge_message.h"
#include "platform/bridge_script.h"
#include "stub_engine.h"
#include "support/https_server.h"
#include "support/wait.h"

namespace gui_test {
namespace {

using nlohmann::json;
using platform::InitScript;
using platform::LogicalSize;
using platform::WindowId;
using platform::WindowOptions;

const std::map<std::string, std::string> PAGES = {
    {"/blank.html", "<!doctype html><title>blank</title><body>blank</body>"},
    {"/scripts.html",
     "<!doctype html><title>scripts</title><script>window.seenAtParse = typeof window.__init;"
     "window.order = (window.__order || []).slice();</script>"
     "<iframe src=\"/child.html\"></iframe>"},
    {"/child.html",
     "<!doctype html><script>window.seenAtParse = typeof window.__init;"
     "window.allFrames = typeof window.__all;</script>"},
    {"/cookie.html",
     "<!doctype html><script>document.cookie = 'session=1; Max-Age=3600; Secure';</script>"},
    {"/hello.html", "<!doctype html><title>hello</title><script>window.loaded = 1;</script>"},
    {"/redirect.html", std::string(REDIRECT_TO) + "/hello.html"},
    {"/cut.html",
     std::string(CUT_SHORT) +
         "<!doctype html><title>cut</title><script>window.partial = 1;</script><p>partly shown" +
         std::string(4096, ' ')},
    {"/export.csv", std::string(ATTACHMENT) + "day,views\n2026-12-01,7\n"},
    {"/data.bin", std::string(UNSHOWABLE) + "not a page"},
};

// Accepts connections on 127.0.0.1 and never answers them, so that a load to it
// waits until it is stopped.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      throw std::runtime_error("the silent server cannot listen");
    port_ = ntohs(at.sin_port);
  }
  ~SilentServer() {
    for (const int fd : held_) ::close(fd);
    ::close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A load has reached this server: its connection is taken and held, unanswered.
  bool connected() {
    pollfd connecting{listener_, POLLIN, 0};
    if (::poll(&connecting, 1, static_cast<int>(PAGE_TIMEOUT / 1ms)) != 1) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    held_.push_back(fd);
    return true;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> held_;
};

class GtkBackendTest : public BackendFixture {
 protected:
  static void SetUpTestSuite() {
    const std::string folder = GuiThread::instance().data_home();
    certificate_ = new CertificateFiles(make_certificate(folder, "trusted"));
    silent_ = new SilentServer();
    auto pages = PAGES;
    pages["/to-silent.html"] = REDIRECT_TO + silent_->url("/redirected");
    server_ = new HttpsServer(*certificate_, std::move(pages));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete silent_;
    delete certificate_;
  }

  // A context whose profile is private to the test, trusting the test server.
  static platform::PlatformContext context() {
    platform::PlatformContext context;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    context.identifier = std::string("test.") + info->name();
    context.page_api_name = "__TEST_IPC__";
    context.trusted_certificates.push_back({"127.0.0.1", certificate_->cert_pem});
    context.test_proxy = GuiThread::instance().proxy().url();
    return context;
  }

  static WindowOptions options(const std::string& label, const std::string& path) {
    WindowOptions options;
    options.label = label;
    options.url = server_->url(path);
    return options;
  }

  // The page at `path` has loaded (the empty initial document is "complete" too).
  bool loaded(WindowId id, const std::string& path) {
    return wait_js(
        id, "location.href === '" + server_->url(path) + "' && document.readyState === 'complete'");
  }

  // Window 1's address as the backend reports it; on the loop thread.
  std::string window_address() {
    const auto url = backend().current_url(1);
    return url ? url.value() : "no address: " + url.error();
  }
  std::string address() {
    return loop<std::string>([this] { return window_address(); });
  }
  // The address of the last document the engine reported.
  std::string last_document() {
    const auto documents = events_.reported_documents();
    return documents.empty() ? std::string("none") : documents.back().url;
  }

  static CertificateFiles* certificate_;
  static HttpsServer* server_;
  static SilentServer* silent_;
};

CertificateFiles* GtkBackendTest::certificate_ = nullptr;
HttpsServer* GtkBackendTest::server_ = nullptr;
SilentServer* GtkBackendTest::silent_ = nullptr;

// --- initialization scripts -------------------------------------------------

TEST_F(GtkBackendTest, InitScriptsRunBeforePageScriptsInTheirFramesAndAgainAfterReload) {
  start(context());
  WindowOptions opts = options("scripts", "/scripts.html");
  opts.init_scripts = {
      {"window.__init = (window.__init || 0) + 1; window.__order.push('own');", true},
      {"window.__all = 1;", false}};
  ASSERT_TRUE(create(1, opts,
                     {{"window.__order = ['platform'];", true},
                      {"window.__world = (window.__world || 0) + 1;", true, "testWorld"}}));

  const std::string frames_loaded =
      "document.readyState === 'complete' && frames.length === 1 && "
      "frames[0].document.readyState === 'complete' && frames[0].allFrames !== undefined";
  const std::string observed =
      "({top: window.seenAtParse, order: window.order, runs: window.__init,"
      " child: frames[0].seenAtParse, childAll: frames[0].allFrames})";
  const json expected = {{"top", "number"},
                         {"order", {"platform", "own"}},
                         {"runs", 1},
                         {"child", "undefined"},
                         {"childAll", "number"}};

  ASSERT_TRUE(loaded(1, "/scripts.html"));
  ASSERT_TRUE(wait_js(1, frames_loaded));
  EXPECT_EQ(js(1, observed), expected);
  // A script of a named world shares the document, not the globals.
  EXPECT_EQ(js(1, "typeof window.__world"), "undefined");
  EXPECT_EQ(js(1, "[window.__world, typeof window.__init, document.title]", "testWorld"),
            json({1, "undefined", "scripts"}));

  js(1, "window.__init = 'overwritten'; window.beforeReload = true; location.reload();");
  ASSERT_TRUE(wait_js(1, "window.beforeReload === undefined && " + frames_loaded));
  EXPECT_EQ(js(1, observed), expected);
}

// --- the bridge channel -----------------------------------------------------

// Posts through the transport, which exists in the bridge's world only.
std::string post_and_store(const std::string& message_js, const std::string& slot) {
  return "window.webkit.messageHandlers.platformBridge.postMessage(" + message_js +
         ").then(r => { window." + slot +
         " = {type: typeof r, value: r === undefined ? null : r}; });";
}

TEST_F(GtkBackendTest, BridgeMessagesReachTheCoreAndAnswersReachThePage) {
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::function<void(std::string)> parked;
  events_.handler = [&](WindowId id, platform::BridgeMessage message,
                        std::function<void(std::string)> reply) {
    std::lock_guard lock(mutex);
    const std::string& body = message.text;
    bodies.push_back(body);
    if (body == "now") reply("echo:" + std::to_string(id) + ":" + body);
    if (body == "later") parked = std::move(reply);
    // "drop": the reply goes out of scope unanswered.
  };
  start(context());
  ASSERT_TRUE(create(7, options("bridge", "/blank.html")));
  ASSERT_TRUE(loaded(7, "/blank.html"));
  // Page scripts have no way to it.
  EXPECT_EQ(js(7, "typeof window.webkit"), "undefined");

  const char* world = platform::BRIDGE_WORLD;
  js(7, post_and_store("'now'", "now"), world);
  ASSERT_TRUE(answered(7, "window.now !== undefined", world));
  EXPECT_EQ(js(7, "window.now", world), (json{{"type", "string"}, {"value", "echo:7:now"}}));

  // Answered later from another thread, twice: only the first answer counts.
  js(7, post_and_store("'later'", "later"), world);
  ASSERT_TRUE(arrives([&] {
    std::lock_guard lock(mutex);
    return static_cast<bool>(parked);
  }));
  std::function<void(std::string)> reply;
  {
    std::lock_guard lock(mutex);
    reply = parked;
    parked = nullptr;
  }
  reply("first");
  reply("second");
  reply = nullptr;
  ASSERT_TRUE(answered(7, "window.later !== undefined", world));
  EXPECT_EQ(js(7, "window.later", world), (json{{"type", "string"}, {"value", "first"}}));

  // A dropped reply settles the page's promise with undefined; a message that is not
  // text never reaches the core.
  js(7, post_and_store("'drop'", "dropped") + post_and_store("{not: 'text'}", "object"), world);
  ASSERT_TRUE(answered(7, "window.dropped !== undefined && window.object !== undefined", world));
  EXPECT_EQ(js(7, "[window.dropped.type, window.object.type]", world),
            json({"undefined", "undefined"}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(bodies, (std::vector<std::string>{"now", "later", "drop"}));
}

// The page API and its channel meet at document start in whichever order WebKit runs
// them: here one of them comes only after the page has loaded. The document's token
// reaches the channel whether the channel script has run yet or not, and only a
// channel that began without it asks for it.
TEST_F(GtkBackendTest, TheBridgesTwoScriptsMeetWhicheverComesFirst) {
  std::mutex mutex;
  std::vector<std::string> messages;
  // Answers each message (each page's first call) with its own text.
  events_.handler = [&](WindowId, platform::BridgeMessage message,
                        std::function<void(std::string)> reply) {
    std::lock_guard lock(mutex);
    messages.push_back(message.text);
    reply(json{{"call", 1}, {"ok", true}, {"value", message.text}}.dump());
  };
  start(context());
  const std::string key(64, 'a');
  const platform::InitScript page{platform::make_bridge_script("__TEST_IPC__"), true, ""};
  const platform::InitScript channel{
      platform::make_channel_script(key, backend().bridge_transport_script()), true,
      platform::BRIDGE_WORLD};
  const std::string token(32, 'd');
  const std::string expected =
      R"({"doc":")" + token + R"(","key":")" + key + R"(","call":1,"cmd":"x","args":{"n":1}})";
  const std::string request = R"({"open":")" + key + R"("})";
  for (const bool page_first : {true, false}) {
    SCOPED_TRACE(page_first ? "the channel runs once the token is there"
                            : "the channel runs before the token comes");
    {
      std::lock_guard lock(mutex);
      messages.clear();
    }
    const WindowId id = page_first ? 1 : 2;
    ASSERT_TRUE(create(id, options(page_first ? "page" : "channel", "/blank.html"),
                       {page_first ? page : channel}));
    ASSERT_TRUE(loaded(id, "/blank.html"));
    js(id, platform::make_open_script(token) + " 0", platform::BRIDGE_WORLD);
    const platform::InitScript& late = page_first ? channel : page;
    js(id, late.source, late.world.empty() ? nullptr : late.world.c_str());
    js(id, "window.__TEST_IPC__.invoke('x', {n: 1}).then(v => window.answer = v); 0");
    ASSERT_TRUE(answered(id, "window.answer !== undefined"));
    EXPECT_EQ(js(id, "window.answer"), expected);
    std::lock_guard lock(mutex);
    const std::vector<std::string> sent = page_first ? std::vector<std::string>{expected}
                                                     : std::vector<std::string>{request, expected};
    EXPECT_EQ(messages, sent);
  }
}

// --- documents and the window's address ---------------------------------------

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  return bound ? ntohs(address.sin_port) : 1;
}

// The engine reports each document with its own address, which the core judges its
// calls by: the final one of a redirected load, and "about:blank" for the page that
// says a load failed, which the window shows under the failed address. The window's
// address follows same-document changes, and a load that is stopped leaves it on the
// document on show (GtkLoadsTest below takes the window's address through each step).
TEST_F(GtkBackendTest, EachDocumentIsReportedWithItsOwnAddress) {
  start(context());
  ASSERT_TRUE(create(1, options("docs", "/blank.html")));
  ASSERT_TRUE(loaded(1, "/blank.html"));
  EXPECT_EQ(last_document(), server_->url("/blank.html"));

  js(1, "location.href = '/redirect.html'; 0");
  ASSERT_TRUE(loaded(1, "/hello.html"));
  EXPECT_EQ(last_document(), server_->url("/hello.html"));
  EXPECT_EQ(address(), server_->url("/hello.html"));
  js(1, "history.pushState(null, '', '/pushed?x#y'); 0");
  EXPECT_TRUE(arrives([&] { return address() == server_->url("/pushed?x#y"); })) << address();

  // Nothing listens there, so this load fails before it commits.
  const std::string failing = "https://127.0.0.1:" + std::to_string(closed_port()) + "/page";
  js(1, "location.href = '" + failing + "'; 0");
  ASSERT_TRUE(wait_js(1, "location.href === 'about:blank' && document.readyState === 'complete'"));
  EXPECT_EQ(last_document(), "about:blank");
  EXPECT_EQ(address(), failing);
  EXPECT_NE(js(1, "document.body.textContent"), json("")) << "the page says why";

  // A load the page stops while it waits leaves the page, and its address, as they were.
  js(1, "location.href = '" + server_->url("/hello.html") + "'; 0");
  ASSERT_TRUE(loaded(1, "/hello.html"));
  js(1, "window.stays = true; location.href = '" + silent_->url("/w") + "'; 0");
  ASSERT_TRUE(silent_->connected());  // under way
  EXPECT_EQ(address(), server_->url("/hello.html"));
  js(1, "window.stop(); 0");
  js(1, "history.pushState(null, '', '/after-stop'); 0");
  EXPECT_TRUE(arrives([&] { return address() == server_->url("/after-stop"); })) << address();
  EXPECT_EQ(js(1, "window.stays"), json(true));
  EXPECT_EQ(last_document(), server_->url("/hello.html"));
}

// Each step of a web view's loads, as seen just after the window has seen it, with the
// address the window reports at that moment.
struct LoadStep {
  std::string what;  // "started", "redirected", "committed", "finished", "uri", "failed"
  std::string address;
  std::string error;  // for "failed": the engine's error code and message
};

class LoadLog {
 public:
  // On the loop thread, once the window exists: its own handlers run before ours.
  // A failure is logged as the engine reports it, before the window has seen it (the
  // window's handler ends the signal's emission).
  void attach(WebKitWebView* view, std::function<std::string()> address) {
    view_ = view;
    address_ = std::move(address);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri), this);
    failed_signal_ = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
    failed_hook_ = g_signal_add_emission_hook(failed_signal_, 0, on_failed, this, nullptr);
  }
  // Once the web view is gone.
  void detach() {
    if (failed_hook_ != 0) g_signal_remove_emission_hook(failed_signal_, failed_hook_);
    failed_hook_ = 0;
  }

  std::vector<LoadStep> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
  }

  // Runs on the loop thread after each step is logged (set it while nothing loads).
  std::function<void(WebKitWebView*, const LoadStep&)> after_step;

 private:
  void log(std::string what, std::string error = "") {
    LoadStep step{std::move(what), address_(), std::move(error)};
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(step);
    }
    if (after_step) after_step(view_, step);
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    const char* names[] = {"started", "redirected", "committed", "finished"};
    static_cast<LoadLog*>(self)->log(names[event]);
  }
  static void on_uri(GObject*, GParamSpec*, gpointer self) {
    static_cast<LoadLog*>(self)->log("uri");
  }
  static gboolean on_failed(GSignalInvocationHint*, guint, const GValue* values, gpointer self) {
    auto* log = static_cast<LoadLog*>(self);
    if (g_value_get_object(&values[0]) != log->view_) return TRUE;
    const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
    log->log("failed", error == nullptr ? ""
                                        : std::string(g_quark_to_string(error->domain)) + " " +
                                              std::to_string(error->code) + " " + error->message);
    return TRUE;
  }

  WebKitWebView* view_ = nullptr;
  std::function<std::string()> address_;
  guint failed_signal_ = 0;
  gulong failed_hook_ = 0;
  mutable std::mutex mutex_;
  std::vector<LoadStep> steps_;
};

std::string describe(const std::vector<LoadStep>& steps, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < steps.size(); ++i)
    text += "\n  " + steps[i].what + " at " + steps[i].address +
            (steps[i].error.empty() ? "" : " (" + steps[i].error + ")");
  return text;
}

// Window 1, with its loads logged.
class GtkLoadsTest : public GtkBackendTest {
 protected:
  void SetUp() override {
    start(context());
    ASSERT_TRUE(create(1, options("loads", "/blank.html")));
    ASSERT_TRUE(loaded(1, "/blank.html"));
    loop_do([this] {
      log_.attach(platform::gtk::native_web_view(backend(), 1),
                  [this] { return window_address(); });
    });
  }
  void TearDown() override {
    GtkBackendTest::TearDown();
    log_.detach();
  }

  // Window 1 shows `path` anew, a document of its own with `window.stays` set, once
  // its load has ended.
  bool on_fresh(const std::string& path) {
    const std::string fresh = path + "?" + std::to_string(++fresh_loads_);
    const std::size_t since = log_.size();
    js(1, "location.href = '" + server_->url(fresh) + "'; 0");
    if (!settled(since, {"committed", "finished"}) || !loaded(1, fresh)) return false;
    js(1, "window.stays = true; 0");
    return true;
  }
  // The steps after step `since` hold `sequence` in this order, and the view loads
  // nothing any more: also once the engine has reported what it had to report
  // before the page's answer to a script evaluated after that.
  bool settled(std::size_t since, const std::vector<std::string>& sequence) {
    const auto ended = [&] {
      return loop<bool>([&] {
        const auto steps = log_.steps();
        auto next = sequence.begin();
        for (std::size_t i = since; i < steps.size() && next != sequence.end(); ++i)
          if (steps[i].what == *next) ++next;
        return next == sequence.end() &&
               !webkit_web_view_is_loading(platform::gtk::native_web_view(backend(), 1));
      });
    };
    if (!settles(ended)) return false;
    js(1, "0");
    return settles(ended);
  }
  std::string steps_since(std::size_t since) { return describe(log_.steps(), since); }
  // The window's address at every step after `since` before the first `until`.
  std::vector<std::string> addresses_before(std::size_t since, const std::string& until) {
    std::vector<std::string> addresses;
    const auto steps = log_.steps();
    for (std::size_t i = since; i < steps.size() && steps[i].what != until; ++i)
      addresses.push_back(steps[i].address);
    return addresses;
  }

  LoadLog log_;
  int fresh_loads_ = 0;
};

// A load that ends without a new document leaves the page on show, its state, its
// document and the window's address as they were: no failure page replaces it. One
// cut short after it committed keeps what it showed; an answer that is a file to
// save (a back office's export button) or of a type no view shows is no page at all.
TEST_F(GtkLoadsTest, LoadsThatEndWithoutANewDocumentLeaveThePageAsItWas) {
  const struct {
    const char* what;
    const char* path;
    bool cut_short;
  } cases[] = {
      {"cut short after it committed", "/cut.html", true},
      {"a file to save", "/export.csv", false},
      {"of a type no view shows", "/data.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string shown = "/hello.html";
    if (c.cut_short) {
      shown = c.path;
      js(1, "location.href = '" + std::string(c.path) + "'; 0");
      ASSERT_TRUE(wait_js(1, "window.partial === 1"));  // committed, and still loading
      js(1, "window.stays = true; 0");
    } else {
      ASSERT_TRUE(on_fresh(shown));
    }
    const std::string address_before = address();
    ASSERT_EQ(address_before.rfind(server_->url(shown), 0), 0u) << address_before;
    const std::size_t documents = events_.reported_documents().size();
    const std::size_t since = log_.size();
    if (c.cut_short) {
      server_->end_cut_answers();
      ASSERT_TRUE(settled(since, {"failed", "finished"})) << steps_since(since);
    } else {
      js(1, "location.href = '" + std::string(c.path) + "'; 0");
      ASSERT_TRUE(settled(since, {"started", "failed", "finished"})) << steps_since(since);
    }
    EXPECT_EQ(js(1, "window.stays"), json(true)) << steps_since(since);
    EXPECT_EQ(events_.reported_documents().size(), documents);
    EXPECT_EQ(address(), address_before);
    if (c.cut_short) {
      EXPECT_EQ(js(1, "document.body.textContent.trim()"), json("partly shown"));
    }
  }
}

// While a navigation is pending, the window's address stays on the document on show,
// also once a redirect has named the next address; what the page did to its own
// address meanwhile is the address once the navigation is stopped.
TEST_F(GtkLoadsTest, WhileANavigationIsPendingTheAddressStaysWithTheDocumentOnShow) {
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected to a server that never answers"
                            : "to a server that never answers");
    ASSERT_TRUE(on_fresh("/hello.html"));
    const std::string shown = address();
    const std::size_t since = log_.size();
    js(1, "location.href = '" +
              (redirected ? server_->url("/to-silent.html") : silent_->url("/w")) + "'; 0");
    ASSERT_TRUE(silent_->connected());  // pending, past the redirect if there is one
    EXPECT_EQ(address(), shown);
    js(1, "history.pushState(null, '', '/pushed-while-pending'); window.stop(); 0");
    const std::vector<std::string> sequence =
        redirected ? std::vector<std::string>{"started", "redirected", "failed", "finished"}
                   : std::vector<std::string>{"started", "failed", "finished"};
    ASSERT_TRUE(settled(since, sequence)) << steps_since(since);
    for (const std::string& at : addresses_before(since, "finished"))
      EXPECT_EQ(at, shown) << steps_since(since);
    EXPECT_EQ(address(), server_->url("/pushed-while-pending"));
    EXPECT_EQ(js(1, "window.stays"), json(true));
  }
}

// The page that says a load failed is a load the window asks for itself: until it
// commits, the address stays on the document on show. Stopped before it commits, it
// leaves that document and its address as they were.
TEST_F(GtkLoadsTest, UntilTheFailurePageCommitsTheAddressStaysWithTheDocumentOnShow) {
  const std::string failing = "https://127.0.0.1:" + std::to_string(closed_port()) + "/page";
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "the failure page's load stopped" : "the failure page shown");
    ASSERT_TRUE(on_fresh("/hello.html"));
    const std::string shown = address();
    const std::size_t documents = events_.reported_documents().size();
    const std::size_t since = log_.size();
    if (stopped) {
      // The failure page's load is stopped before the web process can begin it: the
      // process is held from the failure, before the window asks for that page, until
      // the stop is on its way behind the request (as the failed navigation ends).
      loop_do([this] {
        log_.after_step = [held = std::vector<int>(), stage = 0](WebKitWebView* view,
                                                                 const LoadStep& step) mutable {
          if (stage == 0 && step.what == "failed") {
            held = child_processes(::getpid(), "WebKitWebProces");
            for (const int pid : held) ::kill(pid, SIGSTOP);
            stage = 1;
          } else if (stage == 1 && step.what == "finished") {
            webkit_web_view_stop_loading(view);
            for (const int pid : held) ::kill(pid, SIGCONT);
            stage = 2;
          }
        };
      });
    }
    js(1, "location.href = '" + failing + "'; 0");
    if (stopped) {
      ASSERT_TRUE(settled(since, {"started", "failed", "finished"})) << steps_since(since);
      loop_do([this] { log_.after_step = nullptr; });
      for (const std::string& at : addresses_before(since, ""))
        EXPECT_EQ(at, shown) << steps_since(since);
      EXPECT_EQ(address(), shown);
      EXPECT_EQ(js(1, "window.stays"), json(true));
      EXPECT_EQ(events_.reported_documents().size(), documents);
      // The view's own address names the failed one until the next commit; the
      // document's own changes are still followed.
      js(1, "history.pushState(null, '', '/pushed-after-stop'); 0");
      EXPECT_TRUE(arrives([&] { return address() == server_->url("/pushed-after-stop"); }))
          << address();
    } else {
      ASSERT_TRUE(
          settled(since, {"started", "failed", "finished", "started", "committed", "finished"}))
          << steps_since(since);
      for (const std::string& at : addresses_before(since, "committed"))
        EXPECT_EQ(at, shown) << steps_since(since);
      EXPECT_EQ(address(), failing);
      EXPECT_EQ(last_document(), "about:blank");
    }
  }
}

// A message over the bound by its length alone is handed over as its head only:
// the engine never copies the rest.
TEST_F(GtkBackendTest, AMessageOverTheBoundByItsLengthIsHandedOverAsItsHeadOnly) {
  std::mutex mutex;
  std::vector<platform::BridgeMessage> messages;
  events_.handler = [&](WindowId, platform::BridgeMessage message,
                        std::function<void(std::string)> reply) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
    reply("seen");
  };
  start(context());
  ASSERT_TRUE(create(7, options("bridge", "/blank.html")));
  ASSERT_TRUE(loaded(7, "/blank.html"));
  constexpr std::size_t MAX = platform::MAX_BRIDGE_MESSAGE_BYTES;
  constexpr std::size_t HEAD = platform::BRIDGE_MESSAGE_HEAD_BYTES;
  const struct {
    std::size_t length;
    std::size_t handed_over;
    bool complete;
  } cases[] = {{MAX, MAX, true}, {MAX + 1, HEAD, false}, {2 << 20, HEAD, false}};
  for (const auto& c : cases) {
    js(7,
       "window.answered = undefined; window.webkit.messageHandlers.platformBridge.postMessage("
       "'{' + 'x'.repeat(" +
           std::to_string(c.length - 2) + ") + '}').then(r => window.answered = r); 0",
       platform::BRIDGE_WORLD);
    ASSERT_TRUE(answered(7, "window.answered === 'seen'", platform::BRIDGE_WORLD));
    std::lock_guard lock(mutex);
    ASSERT_EQ(messages.size(), 1u);
    const platform::BridgeMessage& message = messages.back();
    EXPECT_EQ(message.complete, c.complete) << c.length;
    EXPECT_EQ(message.text.size(), c.handed_over) << c.length;
    EXPECT_EQ(message.text.substr(0, 2), "{x");
    messages.clear();
  }
}

// --- window operations --------------------------------------------------------

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class GtkWindowOpsTest : public GtkBackendTest {
 protected:
  // The window's position on the screen and the web view's size, once mapped.
  std::optional<Geometry> geometry(WindowId id) {
    return loop<std::optional<Geometry>>([&]() -> std::optional<Geometry> {
      GtkWindow* window = platform::gtk::native_window(backend(), id);
      if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
      Geometry g;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &g.x, &g.y);
      GtkAllocation allocation;
      gtk_widget_get_allocation(GTK_WIDGET(platform::gtk::native_web_view(backend(), id)),
                                &allocation);
      g.width = allocation.width;
      g.height = allocation.height;
      return g;
    });
  }

  bool settles_at(WindowId id, const Geometry& expected) {
    std::optional<Geometry> last;
    const bool ok = eventually([&] {
      last = geometry(id);
      return last == expected;
    });
    if (!ok) ADD_FAILURE() << "window " << id << " is at " << (last ? *last : Geometry{});
    return ok;
  }
};

// Xvfb's screen is 1280 x 1024 and has no window manager: the work area is the whole
// monitor and windows have no frame.
TEST_F(GtkWindowOpsTest, CentringAtCreationUsesThePrimaryWorkAreaAndTruncatesTowardZero) {
  start(context());
  struct Case {
    double width, height;
    Geometry expected;
  };
  const std::vector<Case> cases = {
      {400, 300, {440, 362, 400, 300}},
      {401.4, 300.6, {439, 361, 401, 301}},  // logical sizes round to whole pixels
      {1280, 1024, {0, 0, 1280, 1024}},
      {2001, 1501, {-360, -238, 2001, 1501}},  // overhangs equally, truncated toward zero
  };
  WindowId id = 1;
  for (const Case& c : cases) {
    WindowOptions opts = options("c" + std::to_string(id), "/blank.html");
    opts.inner_size = LogicalSize{c.width, c.height};
    opts.resizable = false;
    opts.centred = true;
    ASSERT_TRUE(create(id, opts));
    EXPECT_TRUE(settles_at(id, c.expected)) << c.width << "x" << c.height;
    ++id;
  }
}

TEST_F(GtkWindowOpsTest, OperationsChangeTheNativeWindow) {
  start(context());
  WindowOptions opts = options("ops", "/blank.html");
  opts.title = "Zorvik · 登录";
  opts.inner_size = LogicalSize{880, 660};
  opts.resizable = false;
  opts.visible = false;
  opts.centred = true;
  ASSERT_TRUE(create(1, opts));

  const auto state = [&] {
    return loop<json>([&] {
      GtkWindow* window = platform::gtk::native_window(backend(), 1);
      return json{{"title", gtk_window_get_title(window)},
                  {"resizable", gtk_window_get_resizable(window) != FALSE},
                  {"visible", gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE}};
    });
  };
  EXPECT_EQ(state(), (json{{"title", "Zorvik · 登录"}, {"resizable", false}, {"visible", false}}));
  ASSERT_TRUE(loaded(1, "/blank.html"));  // a hidden window loads its page all the same

  // The look switch a watcher makes: title, resizable, size, centre, show, focus.
  loop_do([&] {
    backend().set_title(1, "Zorvik · 在线经营企业");
    backend().set_resizable(1, true);
    backend().set_inner_size(1, LogicalSize{1000, 700});
    backend().center(1);
    backend().show(1);
    backend().focus(1);
  });
  EXPECT_EQ(state(),
            (json{{"title", "Zorvik · 在线经营企业"}, {"resizable", true}, {"visible", true}}));
  EXPECT_TRUE(settles_at(1, {140, 162, 1000, 700}));

  // Back to a fixed size: the window takes exactly the size asked for.
  loop_do([&] {
    backend().set_resizable(1, false);
    backend().set_inner_size(1, LogicalSize{880, 660});
    backend().center(1);
  });
  EXPECT_TRUE(settles_at(1, {200, 182, 880, 660}));
  EXPECT_EQ(state()["resizable"], false);

  loop_do([&] { backend().hide(1); });
  EXPECT_EQ(state()["visible"], false);

  auto url = loop<util::Result<std::string>>([&] { return backend().current_url(1); });
  ASSERT_TRUE(url);
  EXPECT_EQ(url.value(), server_->url("/blank.html"));
  EXPECT_FALSE(loop<util::Result<std::string>>([&] { return backend().current_url(99); }));
}

TEST_F(GtkWindowOpsTest, FocusMovesTheKeyboardFocusButNeverShowsAHiddenWindow) {
  start(context());
  for (WindowId id : {1u, 2u})
    ASSERT_TRUE(create(id, options("f" + std::to_string(id), "/blank.html")));
  WindowOptions hidden = options("hidden", "/blank.html");
  hidden.visible = false;
  ASSERT_TRUE(create(3, hidden));

  const auto active = [&](WindowId id) {
    return loop<bool>(
        [&] { return gtk_window_is_active(platform::gtk::native_window(backend(), id)) != FALSE; });
  };
  for (WindowId id : {1u, 2u, 1u}) {
    loop_do([&] { backend().focus(id); });
    // The X server reports the focus leaving one window and entering the other as
    // separate events: wait for both.
    const WindowId other = id == 1 ? 2 : 1;
    EXPECT_TRUE(eventually([&] { return active(id) && !active(other); })) << id;
  }
  loop_do([&] { backend().focus(3); });
  EXPECT_FALSE(loop<bool>([&] {
    return gtk_widget_get_visible(GTK_WIDGET(platform::gtk::native_window(backend(), 3))) != FALSE;
  }));
}

TEST_F(GtkWindowOpsTest, ClosingByTheUserDestroysTheWindowAndReportsIt) {
  start(context());
  ASSERT_TRUE(create(4, options("a", "/blank.html")));
  ASSERT_TRUE(create(5, options("b", "/blank.html")));
  loop_do([&] { gtk_window_close(platform::gtk::native_window(backend(), 4)); });
  ASSERT_TRUE(eventually([&] { return !events_.closed_windows().empty(); }));
  EXPECT_EQ(events_.closed_windows(), std::vector<WindowId>{4});
  EXPECT_EQ(loop<GtkWindow*>([&] { return platform::gtk::native_window(backend(), 4); }), nullptr);
  // Requests for the closed window are dropped quietly.
  loop_do([&] {
    backend().set_title(4, "gone");
    backend().center(4);
    backend().focus(4);
    backend().eval(4, "1");
  });
  EXPECT_FALSE(loop<util::Result<std::string>>([&] { return backend().current_url(4); }));
  EXPECT_NE(loop<GtkWindow*>([&] { return platform::gtk::native_window(backend(), 5); }), nullptr);
}

TEST_F(GtkWindowOpsTest, TheDefaultIconIsApplied) {
  start(context());
  platform::Icon icon{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0x80)};
  ASSERT_TRUE(create(1, options("icon", "/blank.html"), {}, &icon));
  const auto size = loop<std::pair<int, int>>([&] {
    GdkPixbuf* pixbuf = gtk_window_get_icon(platform::gtk::native_window(backend(), 1));
    return pixbuf == nullptr
               ? std::pair{0, 0}
               : std::pair{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  });
  EXPECT_EQ(size, (std::pair{3, 2}));
}

// --- profile and TLS ----------------------------------------------------------

TEST_F(GtkBackendTest, TheProfileFolderIsPrivateAndKeepsCookies) {
  const platform::PlatformContext ctx = context();
  start(ctx);
  const std::filesystem::path profile =
      std::filesystem::path(GuiThread::instance().data_home()) / "data" / ctx.identifier;
  struct stat info {};
  ASSERT_EQ(stat(profile.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_TRUE(create(1, options("cookie", "/cookie.html")));
  ASSERT_TRUE(loaded(1, "/cookie.html"));
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(profile / "cookies.sqlite"); }));
}

// Two servers alike but for their certificates, both on 127.0.0.1; the context trusts
// one of them. WebKit reports the other's certificate as a TLS failure, or, when the
// page's request took over the connection that WebKit opened ahead of the load, as a
// cancelled load: so the servers tell what the client made of each certificate.
TEST_F(GtkBackendTest, OnlyTheGivenCertificateIsTrusted) {
  test_support::HttpsServer trusted_server;
  test_support::HttpsServer stranger;
  for (test_support::HttpsServer* server : {&trusted_server, &stranger}) {
    server->on("/hello.html", [](test_support::HttpsExchange& exchange) {
      exchange.respond(200, PAGES.at("/hello.html"), "text/html; charset=utf-8");
    });
  }
  platform::PlatformContext ctx = context();
  ctx.trusted_certificates = {{"127.0.0.1", trusted_server.cert_file()}};
  start(ctx);

  WindowOptions trusted = options("trusted", "/hello.html");
  trusted.url = trusted_server.url("/hello.html");
  WindowOptions untrusted = options("untrusted", "/hello.html");
  untrusted.url = stranger.url("/hello.html");
  // How the untrusted load ended: its failure (if any) is written before the end is
  // counted, both on the loop thread.
  struct Outcome {
    WebKitWebView* view = nullptr;
    test_support::Signal ended;
    std::string failure;
  };
  auto outcome = std::make_shared<Outcome>();
  ASSERT_TRUE(create(1, trusted));
  // Watching from the same loop turn as the creation, so nothing slips past. The
  // window handles a failed load itself, so its failure is seen as it is emitted.
  const guint failed = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = loop<gulong>([&] {
    if (!backend().create_window(2, untrusted, {}, nullptr)) return gulong{0};
    outcome->view = platform::gtk::native_web_view(backend(), 2);
    g_signal_connect_data(
        outcome->view, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_FINISHED)
            (*static_cast<std::shared_ptr<Outcome>*>(data))->ended.notify();
        }),
        new std::shared_ptr<Outcome>(outcome),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Outcome>*>(data); },
        G_CONNECT_DEFAULT);
    return g_signal_add_emission_hook(
        failed, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
          Outcome& first = **static_cast<std::shared_ptr<Outcome>*>(data);
          if (g_value_get_object(&values[0]) != first.view || first.ended.count() != 0) return TRUE;
          const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
          first.failure = std::string(g_value_get_string(&values[2])) + ": " + error->message;
          return TRUE;
        },
        new std::shared_ptr<Outcome>(outcome),
        [](gpointer data) { delete static_cast<std::shared_ptr<Outcome>*>(data); });
  });
  ASSERT_NE(hook, 0u);
  EXPECT_TRUE(wait_js(1, "window.loaded === 1"));
  ASSERT_TRUE(outcome->ended.wait_for_count(1));
  EXPECT_NE(outcome->failure, "");
  EXPECT_NE(js(2, "window.loaded === 1"), json(true)) << outcome->failure;
  loop_do([&] { g_signal_remove_emission_hook(failed, hook); });

  trusted_server.stop();
  stranger.stop();
  EXPECT_GE(trusted_server.handshakes(), 1);
  EXPECT_GE(trusted_server.requests_to("/hello.html").size(), 1u);
  // Reached, and refused at its certificate.
  EXPECT_GE(stranger.connections(), 1) << outcome->failure;
  EXPECT_EQ(stranger.handshakes(), 0) << outcome->failure;
  EXPECT_EQ(stranger.requests(), 0) << outcome->failure;
}

// Test contexts carry a proxy: what a page asks of another host reaches the proxy
// and nothing else, while loopback pages load directly.
TEST_F(GtkBackendTest, RequestsForOtherHostsGoToTheTestProxyOnly) {
  start(context());
  ASSERT_TRUE(create(1, options("local", "/hello.html")));
  EXPECT_TRUE(wait_js(1, "window.loaded === 1"));
  const auto& proxy = GuiThread::instance().proxy();
  const auto seen = [&](const std::string& line) {
    const auto lines = proxy.requests();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // A subresource: the proxy has seen it once the fetch has failed.
  js(1,
     "window.settled = false; fetch('https://offsite-a.test/x', {mode: 'no-cors'})"
     ".finally(() => window.settled = true).catch(() => {}); 0");
  ASSERT_TRUE(wait_js(1, "window.settled"));
  ASSERT_TRUE(seen("CONNECT offsite-a.test:443 HTTP/1.1"))
      << ::testing::PrintToString(proxy.requests());
  // A navigation.
  WindowOptions offsite = options("offsite", "/hello.html");
  offsite.url = "http://offsite-b.test/y";
  ASSERT_TRUE(create(2, offsite));
  EXPECT_TRUE(eventually([&] { return seen("GET http://offsite-b.test/y HTTP/1.1"); }))
      << ::testing::PrintToString(proxy.requests());
  for (const std::string& line : proxy.requests())
    EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
}

}  // namespace
}  // namespace gui_test
