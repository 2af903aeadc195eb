// End to end on real windows: a workspace page served over HTTPS from this test
// calls open_data_sync through the page API, and the real "sync" window appears;
// a second call re-targets it. The back offices are never contacted: their
// addresses are stopped and answered with a local stand-in page.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/handle_invoke.h"
#include "commands/open_data_sync.h"
#include "commands/sync_platforms.h"
#include "offsite_interceptor.h"
#include "platform/gtk/gtk_backend.h"
#include "support/certificate.h"
#include "support/refusing_proxy.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "test_support.h"

namespace zorvik::commands {
namespace {

using nlohmann::json;

// The load handler makes its calls strictly in turn. call() turns a rejection into {ok: false}, so
// a refused command still reaches /result and shows up in the final comparison.
constexpr char WORKSPACE_PAGE[] = R"(<!doctype html><title>workspace</title><body><script>
async function call(platform) {
  try {
    return {ok: true, value: await window.__ZORVIK_IPC__.invoke('open_data_sync', {platform})};
  } catch (e) {
    return {ok: false, value: e};
  }
}
window.addEventListener('load', async () => {
  const results = [await call('douyin')];
  // The user's second click comes once the window shows its first page; a script
  // sent earlier could run in a document that is being replaced.
  await fetch('/first-page-shown');
  results.push(await call('xhs'));
  await fetch('/result', {method: 'POST', body: JSON.stringify(results)});
});
</script></body>)";

// Snapshot filled on the loop thread and compared on the test thread after the run. Fields keep
// these defaults when the window is not found, so the expectations fail instead of touching a null
// window.
struct SyncWindowState {
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool visible = false;
  int sync_windows = 0;
  std::string uri;
};

std::string start_url(std::string_view key) {
  for (const auto& row : SYNC_PLATFORMS) {
    if (row.key == key) return std::string(row.start_url);
  }
  return {};
}

TEST(SyncWindowE2e, APageOpensAndRetargetsTheSyncWindow) {
  test_support::TempDir dir("sync-e2e");
  // Set before the backend exists and before any thread here starts, because setenv must not race
  // with other threads reading the environment.
  setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
  const auto certificate = test_support::make_certificate(dir.path());
  const std::string& cert = certificate.cert_pem;
  const std::string& key = certificate.key_pem;

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::mutex mutex;
  std::condition_variable inspected;
  std::optional<json> results;
  std::optional<SyncWindowState> state;
  platform::AppHandle app;
  platform::Backend* backend = nullptr;

  // Read on the loop thread once the page has reported, then close every window.
  auto inspect_and_close = [&] {
    auto view = app.webview_by_label("sync");
    SyncWindowState s;
    if (view) {
      GtkWindow* window = platform::gtk::native_window(*backend, view->id());
      WebKitWebView* web = platform::gtk::native_web_view(*backend, view->id());
      if (window != nullptr) {
        s.title = gtk_window_get_title(window);
        gtk_window_get_size(window, &s.width, &s.height);
        s.resizable = gtk_window_get_resizable(window);
        s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
      }
      if (web != nullptr && webkit_web_view_get_uri(web) != nullptr)
        s.uri = webkit_web_view_get_uri(web);
    }
    // Counted by title over all toplevels, because a lookup by label yields one view at most and
    // would not reveal a second window. Untitled toplevels return null and must be skipped before
    // the comparison.
    for (GList* top = gtk_window_list_toplevels(); top != nullptr; top = top->next) {
      if (gtk_window_get_title(GTK_WINDOW(top->data)) != nullptr &&
          SYNC_WINDOW_TITLE == gtk_window_get_title(GTK_WINDOW(top->data))) {
        ++s.sync_windows;
      }
    }
    {
      // Published before the windows are closed, even when no sync window was found: a set state
      // is also what releases the watchdog.
      std::lock_guard lock(mutex);
      state = s;
    }
    inspected.notify_all();
    for (const char* label : {"sync", "main"}) {
      if (auto w = app.webview_by_label(label)) {
        if (GtkWindow* native = platform::gtk::native_window(*backend, w->id())) {
          gtk_window_close(native);
        }
      }
    }
  };

  std::thread inspector;  // started by the page's report, joined once the server has stopped
  // Made on the loop thread (below), before the first window.
  std::unique_ptr<testing::OffsiteInterceptor> interceptor;
  // Set on the loop thread and read from server and inspector threads, hence atomic. It points
  // into the interceptor, which must therefore outlive every waiter; while it is null, wait_served
  // returns false at once.
  std::atomic<const test_support::Signal*> served{nullptr};
  const auto wait_served = [&](int pages) {
    const test_support::Signal* signal = served.load();
    return signal != nullptr && signal->wait_for_count(pages);
  };

  server.Get("/workspace", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(WORKSPACE_PAGE, "text/html; charset=utf-8");
  });
  // Holding back this answer is what delays the page's second call. The page ignores the body, so
  // after a timed-out wait it goes on all the same.
  server.Get("/first-page-shown", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(wait_served(1) ? "yes" : "no", "text/plain");
  });
  server.Post("/result", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      // With exceptions turned off, a malformed body becomes a discarded value that fails the
      // later comparison instead of throwing inside the handler.
      results = json::parse(req.body, nullptr, false);
    }
    res.set_content("ok", "text/plain");
    // Looked at once the re-target has shown its page.
    inspector = std::thread([&, wait_served] {
      wait_served(2);
      app.run_on_loop(inspect_and_close);
    });
  });
  // Binding comes before listening so that the port is known when the page address and the local
  // origin are built from it.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string page = "https://127.0.0.1:" + std::to_string(port) + "/workspace";

  platform::PlatformContext context;
  context.identifier = "com.zorvik.desktop.commands-e2e";
  context.page_api_name = "__ZORVIK_IPC__";
  context.trusted_certificates = {{"127.0.0.1", cert}};
  // The interceptor stops the navigations; the proxy stops what WebKit opens before
  // a navigation is decided.
  test_support::RefusingProxy proxy;
  context.test_proxy = proxy.url();
  context.authority = test_support::FakeAuthority::admitting_all();
  auto made = platform::gtk::make_backend(context);
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<platform::Backend> engine = std::move(made).value();
  // Taken before the unique_ptr is moved into the builder; the move hands over ownership but
  // leaves the object at the same address.
  backend = engine.get();

  platform::Builder builder;
  // The page invokes only open_data_sync, so this callback for update actions just answers with an
  // error.
  builder.command_handler(make_command_handler([](platform::AppHandle, std::string action) {
    return util::Result<nlohmann::json>(util::err("未知的更新动作：" + action));
  }));
  const std::string local_origin = "https://127.0.0.1:" + std::to_string(port);
  builder.setup([&, page](platform::AppHandle handle) -> util::Result<void> {
    interceptor = std::make_unique<testing::OffsiteInterceptor>(local_origin);
    served = &interceptor->served();
    platform::WindowOptions main;
    main.label = "main";
    main.url = page;
    main.title = "workspace";
    auto built = handle.build_window(std::move(main));
    if (!built) return util::err(built.error());
    return util::Ok{};
  });
  auto application = builder.build(std::move(context), std::move(engine));
  ASSERT_TRUE(application.ok()) << application.error();
  app = application->handle();

  // A ceiling for a hung run: closes the windows so that the test can report.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a state published before this wait begins. On a timeout the lock is
    // released first, since inspect_and_close takes the same mutex.
    if (!inspected.wait_for(lock, test_support::HANG_LIMIT, [&] { return state.has_value(); })) {
      lock.unlock();
      app.run_on_loop(inspect_and_close);
    }
  });
  const int status = application->run();
  watchdog.join();
  // The order matters: once the server thread has been joined, no handler can assign inspector any
  // more, so it can be checked and joined. Only then is the interceptor read and destroyed, as the
  // inspector may still be waiting on its signal.
  server.stop();
  serving.join();
  if (inspector.joinable()) inspector.join();
  const std::vector<std::string> caught =
      interceptor ? interceptor->caught() : std::vector<std::string>{};
  interceptor.reset();

  EXPECT_EQ(status, 0);
  std::lock_guard lock(mutex);
  ASSERT_TRUE(results) << "the page never reported";
  EXPECT_EQ(*results,
            json::parse(R"([{"ok":true,"value":"opened"},{"ok":true,"value":"navigated"}])"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->title, SYNC_WINDOW_TITLE);
  EXPECT_EQ(state->width, 1200);
  EXPECT_EQ(state->height, 860);
  EXPECT_TRUE(state->resizable);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->sync_windows, 1);
  EXPECT_EQ(state->uri, start_url("xhs"));
  // Comparing the whole list also checks the order and rules out any further caught navigation.
  EXPECT_EQ(caught, (std::vector<std::string>{start_url("douyin"), start_url("xhs")}));
}

}  // namespace
}  // namespace zorvik::commands
