#pragma once

// The platform core on the WebKitGTK backend under Xvfb: an application whose
// "main" window shows a page of a local HTTPS server, and the means to drive that
// page from the test thread.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui_support.h"
#include "platform/app.h"
#include "platform/app_core.h"
#include "platform/backend.h"
#include "platform/bridge_script.h"
#include "platform/gtk/gtk_backend.h"
#include "support/fake_authority.h"

namespace gui_test {

using nlohmann::json;
using platform::WindowHandle;
using platform::WindowOptions;

// Twenty echo calls as the page is parsed; window.answers gets each call's number or
// its refusal, in the order they come.
inline constexpr char CALLS_AT_ONCE[] =
    "<!doctype html><script>window.answers = [];"
    "for (let n = 1; n <= 20; n++) window.__TEST_IPC__.invoke('echo', {n})"
    "  .then(v => answers.push(v.args.n), e => answers.push(e));</script>";

inline const std::map<std::string, std::string> PAGES = {
    {"/allowed/page.html",
     "<!doctype html><script>window.atParse = typeof window.__TEST_IPC__;</script>"
     "<iframe src=\"/allowed/child.html\"></iframe>"},
    {"/allowed/child.html",
     "<!doctype html><script>window.atParse = typeof window.__TEST_IPC__;</script>"},
    {"/refused/page.html", "<!doctype html><title>refused</title>"},
    {"/allowed/other.html", "<!doctype html><title>other</title>"},
    // An allowed page with a frame of another origin (trusted for the test as well).
    {"/allowed/framed.html",
     "<!doctype html><script>window.reports = [];"
     "addEventListener('message', e => { if (e.data && e.data.tried) reports.push(e.data); });"
     "const frame = document.createElement('iframe');"
     "frame.src = 'https://localhost:' + location.port + '/allowed/intruder.html';"
     "document.documentElement.appendChild(frame);</script>"},
    {"/allowed/intruder.html", R"(<!doctype html><script>
const tried = {}, heard = [];
function attempt(name, f) {
  try { const r = f(); tried[name] = r === undefined ? 'undefined' : String(r); }
  catch (e) { tried[name] = 'threw ' + e.name; }
}
function port() {
  const c = new MessageChannel();
  c.port1.onmessage = e => heard.push(e.data);
  return c;
}
const call = '1,"cmd":"echo","args":{}}';
attempt('own webkit', () => typeof window.webkit);
attempt('own handler', () => window.webkit.messageHandlers.platformBridge.postMessage(call));
attempt('own api', () => typeof window.__TEST_IPC__);
attempt('parent api', () => parent.__TEST_IPC__.invoke('echo', {}));
attempt('parent webkit', () => parent.webkit.messageHandlers.platformBridge.postMessage(call));
attempt('top listen', () => top.__TEST_IPC__.listen('ping', () => {}));
// The bridge's own handover with a target of its own, here and at the top.
attempt('offer here', () => {
  const own = new EventTarget();
  own.addEventListener('platform-bridge-answer', e => heard.push(e.detail));
  const taken = !dispatchEvent(new FocusEvent('platform-bridge-offer',
                                              {relatedTarget: own, cancelable: true}));
  own.dispatchEvent(new CustomEvent('platform-bridge-call', {detail: call}));
  return taken;
});
attempt('offer at top', () => top.dispatchEvent(new FocusEvent('platform-bridge-offer')));
attempt('ready here', () => !dispatchEvent(new Event('platform-bridge-ready', {cancelable: true})));
// Messages to the top shaped like the bridge's, one carrying a port.
attempt('post to top', () => {
  const c = port();
  top.postMessage(call, '*', [c.port2]);
  top.postMessage({key: '0'.repeat(64), cmd: 'echo', args: {}}, '*');
  c.port1.postMessage(call);
  return 'posted';
});
// Reports what it tried, and what it heard once the top says its own call was
// answered: whatever this frame's attempts set off would have been answered first.
parent.postMessage({tried}, '*');
addEventListener('message', e => { if (e.data === 'report') parent.postMessage({tried, heard}, '*'); });
</script>)"},
    // A page that listens as it loads, and may be kept for Back (no "no-store").
    {"/cacheable/allowed/listener.html",
     "<!doctype html><script>window.heard = []; window.listening = false;"
     "addEventListener('pageshow', e => window.restored = e.persisted);"
     "window.__TEST_IPC__.listen('tick', e => window.heard.push(e.payload))"
     "  .then(() => window.listening = true, e => window.listening = e);</script>"},
    {"/cacheable/allowed/away.html", "<!doctype html><title>away</title>"},
    // Pages that call as they load, before their channel can have had its token.
    {"/allowed/calls-at-once.html", CALLS_AT_ONCE},
    {"/refused/calls-at-once.html", CALLS_AT_ONCE},
    {"/allowed/parts.html", std::string(MULTIPART) + "<title>1</title>" + CALLS_AT_ONCE +
                                PART_BREAK + "<title>2</title>" + CALLS_AT_ONCE + PART_BREAK +
                                "<title>3</title>" + CALLS_AT_ONCE},
    {"/refused/parts.html", std::string(MULTIPART) + "<title>1</title>" + CALLS_AT_ONCE +
                                PART_BREAK + "<title>2</title>" + CALLS_AT_ONCE},
};

// The platform's diagnostic lines, shared with the sink (the log's writer may outlive a test).
class Lines {
 public:
  platform::DiagnosticSink sink() const {
    return [state = state_](const std::string& line) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(line);
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class GtkAppTest : public PageTest {
 protected:
  static void SetUpTestSuite() {
    certificate_ = new CertificateFiles(make_certificate(GuiThread::instance().data_home(), "app"));
    server_ = new HttpsServer(*certificate_, PAGES);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete certificate_;
  }

  // Builds the application on the GUI thread; the setup hook opens "main" on `path`.
  void start(const std::string& path) {
    platform::PlatformContext context;
    context.identifier =
        std::string("test.app.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    context.page_api_name = "__TEST_IPC__";
    context.trusted_certificates.push_back({"127.0.0.1", certificate_->cert_pem});
    context.trusted_certificates.push_back({"localhost", certificate_->cert_pem});
    context.test_proxy = GuiThread::instance().proxy().url();
    context.authority = std::make_shared<test_support::FakeAuthority>(
        std::vector<std::string>{server_->url("/allowed/"), server_->url("/cacheable/allowed/")},
        access_watch_);
    const std::string url = server_->url(path);

    auto ready = std::make_shared<std::promise<std::string>>();
    auto ready_result = ready->get_future();
    loop_done_ = GuiThread::instance().start([this, context, url, ready] {
      auto backend = platform::gtk::make_backend(context);
      if (!backend) return ready->set_value(backend.error());
      backend_ = backend.value().get();
      platform::Builder builder;
      builder.command_handler(
          [this](platform::Invocation&& call) { return handle(std::move(call)); });
      builder.diagnostics(lines_.sink());
      builder.setup([url](platform::AppHandle app) -> util::Result<void> {
        WindowOptions options;
        options.label = "main";
        options.url = url;
        auto built = app.build_window(options);
        if (!built) return util::err(built.error());
        return {};
      });
      auto app = builder.build(context, std::move(backend).value());
      if (!app) return ready->set_value(app.error());
      handle_ = app.value().handle();
      ready->set_value("");
      status_ = app.value().run();
    });
    ASSERT_EQ(ready_result.get(), "");
    ASSERT_TRUE(eventually([&] { return handle_.webview_by_label("main").has_value(); }));
    main_ = handle_.webview_by_label("main")->id();
  }

  void TearDown() override {
    if (backend_ != nullptr && !loop_ended()) {
      handle_.run_on_loop([backend = backend_] { backend->quit(0); });
    }
    ASSERT_EQ(loop_done_.wait_for(PAGE_TIMEOUT), std::future_status::ready);
    // The core and its engine go on the GUI thread, where GTK lives.
    GuiThread::instance().start([handle = std::move(handle_)]() mutable { handle = {}; }).wait();
  }

  bool loop_ended() {
    return loop_done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  bool handle(platform::Invocation&& call) {
    ++calls_;
    if (call.message.command == "echo") {
      call.responder->resolve(json{{"args", std::get<json>(call.message.args)},
                                   {"webview", call.message.webview_label}});
      return true;
    }
    if (call.message.command == "fail") {
      call.responder->reject("boom");
      return true;
    }
    if (call.message.command == "park") {
      // Answered only when the test says so.
      std::lock_guard lock(parked_mutex_);
      parked_.push_back(call.responder);
      return true;
    }
    if (call.message.command == "deferred") {
      // Answered from another thread, as a long-running command would.
      std::thread([responder = call.responder] { responder->resolve("done later"); }).detach();
      return true;
    }
    return false;
  }

  std::function<void(std::function<void()>)> poster() override {
    return [this](std::function<void()> task) { handle_.run_on_loop(std::move(task)); };
  }
  std::function<WebKitWebView*()> view_of(platform::WindowId id) override {
    return [this, id] { return platform::gtk::native_web_view(*backend_, id); };
  }
  // The page at `path` has loaded (the empty initial document is "complete" too).
  bool loaded(platform::WindowId id, const std::string& path) {
    return wait_js(
        id, "location.href === '" + server_->url(path) + "' && document.readyState === 'complete'");
  }
  // start(path), then wait until "main" has loaded it.
  bool start_loaded(const std::string& path) {
    start(path);
    return !HasFatalFailure() && loaded(main_, path);
  }
  // The page itself goes to `path` (a navigation it starts), which then loads.
  bool go_to(platform::WindowId id, const std::string& path) {
    js(id, "location.href = '" + path + "'; 0");
    return loaded(id, path);
  }

  // The token the platform gave the document on show in `id`.
  std::string document_token(platform::WindowId id) {
    return on_loop<std::string>(
        poster(), [this, id] { return platform::core_of(handle_).document_token(id); });
  }
  // Hands the page of `id` a batch of events as the platform does, for the document
  // that holds `token`.
  void deliver_as_platform(platform::WindowId id, const std::string& token,
                           const std::string& event, const std::vector<std::uint64_t>& handlers,
                           const std::string& payload_json) {
    std::string batch;
    platform::add_event_entry(batch, event, handlers, payload_json);
    js(id, platform::make_event_script(token, batch) + " 0", platform::BRIDGE_WORLD);
  }

  // Calls the page API and waits for the outcome as {ok, value|error}.
  json invoke(platform::WindowId id, const std::string& command, const std::string& args_js) {
    const std::string slot = "window.out" + std::to_string(++slot_);
    js(id, "window.__TEST_IPC__.invoke('" + command + "', " + args_js + ").then(v => " + slot +
               " = {ok: true, value: v}, e => " + slot + " = {ok: false, error: e}); 0");
    if (!answered(id, slot + " !== undefined")) return json("no answer");
    return js(id, slot);
  }
  // invoke()'s outcome of an "echo" call from "main", and of a call the table refuses.
  static json echoed(json args) {
    return {{"ok", true}, {"value", {{"args", std::move(args)}, {"webview", "main"}}}};
  }
  static json refused(const std::string& command) {
    return {{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}};
  }

  // Set before start(): called on the loop thread with each call the access check looks at.
  test_support::FakeAuthority::Watch access_watch_;
  static inline CertificateFiles* certificate_ = nullptr;
  static inline HttpsServer* server_ = nullptr;
  platform::Backend* backend_ = nullptr;
  platform::AppHandle handle_;
  platform::WindowId main_ = 0;
  std::atomic<int> calls_{0};
  Lines lines_;
  std::mutex parked_mutex_;
  std::vector<std::shared_ptr<platform::Responder>> parked_;
  int status_ = -1;
  std::future<void> loop_done_;

 private:
  int slot_ = 0;
};

}  // namespace gui_test
