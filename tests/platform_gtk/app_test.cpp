// The platform core on the WebKitGTK backend: the page API, the access check, events
// and the end of the loop, in real web views under Xvfb.

#include "platform/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>

#include "gui_support.h"
#include "platform/backend.h"
#include "platform/gtk/gtk_backend.h"

namespace gui_test {
namespace {

using nlohmann::json;
using platform::WindowHandle;
using platform::WindowOptions;

const std::map<std::string, std::string> PAGES = {
    {"/allowed/page.html",
     "<!doctype html><script>window.atParse = typeof window.__TEST_IPC__;</script>"
     "<iframe src=\"/allowed/child.html\"></iframe>"},
    {"/allowed/child.html",
     "<!doctype html><script>window.atParse = typeof window.__TEST_IPC__;</script>"},
    {"/refused/page.html", "<!doctype html><title>refused</title>"},
};

// Grants every command to pages below one address prefix.
class PrefixAuthority final : public platform::AccessAuthority {
 public:
  explicit PrefixAuthority(std::string prefix) : prefix_(std::move(prefix)) {}
  std::vector<std::size_t> matching_grants(const platform::AccessRequest& request) const override {
    if (request.origin.url.rfind(prefix_, 0) == 0) return {0};
    return {};
  }
  bool has_app_manifest() const override { return true; }

 private:
  std::string prefix_;
};

class GtkAppTest : public ::testing::Test {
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
    context.authority = std::make_shared<PrefixAuthority>(server_->url("/allowed/"));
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
    if (call.message.command == "deferred") {
      // Answered from another thread, as a long-running command would.
      std::thread([responder = call.responder] { responder->resolve("done later"); }).detach();
      return true;
    }
    return false;
  }

  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> task) { handle_.run_on_loop(std::move(task)); };
  }
  std::function<WebKitWebView*()> view_of(platform::WindowId id) {
    return [this, id] { return platform::gtk::native_web_view(*backend_, id); };
  }
  // The page at `path` has loaded (the empty initial document is "complete" too).
  bool loaded(platform::WindowId id, const std::string& path) {
    return wait_js(
        id, "location.href === '" + server_->url(path) + "' && document.readyState === 'complete'");
  }
  bool wait_js(platform::WindowId id, const std::string& condition) {
    return wait_until(poster(), view_of(id), condition);
  }
  json js(platform::WindowId id, const std::string& script) {
    return eval_json(poster(), view_of(id), script);
  }

  // Calls the page API and waits for the outcome as {ok, value|error}.
  json invoke(platform::WindowId id, const std::string& command, const std::string& args_js) {
    const std::string slot = "window.out" + std::to_string(++slot_);
    js(id, "window.__TEST_IPC__.invoke('" + command + "', " + args_js + ").then(v => " + slot +
               " = {ok: true, value: v}, e => " + slot + " = {ok: false, error: e}); 0");
    if (!wait_js(id, slot + " !== undefined")) return json("no answer");
    return js(id, slot);
  }

  static CertificateFiles* certificate_;
  static HttpsServer* server_;
  platform::Backend* backend_ = nullptr;
  platform::AppHandle handle_;
  platform::WindowId main_ = 0;
  std::atomic<int> calls_{0};
  int status_ = -1;
  std::future<void> loop_done_;

 private:
  int slot_ = 0;
};

CertificateFiles* GtkAppTest::certificate_ = nullptr;
HttpsServer* GtkAppTest::server_ = nullptr;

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
