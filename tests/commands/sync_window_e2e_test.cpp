// End to end on real windows: a workspace page served over HTTPS from this test
// calls open_data_sync through the page API, and the real "sync" window appears;
// a second call re-targets it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "commands/handle_invoke.h"
#include "commands/open_data_sync.h"
#include "platform/gtk/gtk_backend.h"
#include "test_support.h"

namespace zorvik::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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
  // A script sent before the new web view has committed its first page may run in a
  // document that is being replaced; the user's second click comes later anyway.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  results.push(await call('xhs'));
  await fetch('/result', {method: 'POST', body: JSON.stringify(results)});
});
</script></body>)";

struct SyncWindowState {
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool visible = false;
  int sync_windows = 0;
  std::string uri;
};

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "zorvik-sync-e2e-XXXXXX").string();
  return fs::path(mkdtemp(pattern.data()));
}

TEST(SyncWindowE2e, APageOpensAndRetargetsTheSyncWindow) {
  const fs::path dir = make_temp_dir();
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::mutex mutex;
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
    for (GList* top = gtk_window_list_toplevels(); top != nullptr; top = top->next) {
      if (gtk_window_get_title(GTK_WINDOW(top->data)) != nullptr &&
          SYNC_WINDOW_TITLE == gtk_window_get_title(GTK_WINDOW(top->data))) {
        ++s.sync_windows;
      }
    }
    {
      std::lock_guard lock(mutex);
      state = s;
    }
    for (const char* label : {"sync", "main"}) {
      if (auto w = app.webview_by_label(label)) {
        if (GtkWindow* native = platform::gtk::native_window(*backend, w->id())) {
          gtk_window_close(native);
        }
      }
    }
  };

  server.Get("/workspace", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(WORKSPACE_PAGE, "text/html; charset=utf-8");
  });
  server.Post("/result", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      results = json::parse(req.body, nullptr, false);
    }
    res.set_content("ok", "text/plain");
    // Give the re-target a moment to reach the window before looking at it.
    std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      app.run_on_loop(inspect_and_close);
    }).detach();
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string page = "https://127.0.0.1:" + std::to_string(port) + "/workspace";

  platform::PlatformContext context;
  context.identifier = "com.zorvik.desktop.commands-e2e";
  context.page_api_name = "__ZORVIK_IPC__";
  context.trusted_certificates = {{"127.0.0.1", cert}};
  context.authority = std::make_shared<testing::AdmitAll>();
  auto made = platform::gtk::make_backend(context);
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<platform::Backend> engine = std::move(made).value();
  backend = engine.get();

  platform::Builder builder;
  builder.command_handler(make_command_handler([](platform::AppHandle, std::string action) {
    return util::Result<nlohmann::json>(util::err("未知的更新动作：" + action));
  }));
  builder.setup([page](platform::AppHandle handle) -> util::Result<void> {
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

  std::thread watchdog([&] {
    for (int i = 0; i < 600; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(mutex);
      if (state) return;
    }
    app.run_on_loop(inspect_and_close);
  });
  const int status = application->run();
  watchdog.join();
  server.stop();
  serving.join();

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
  EXPECT_EQ(state->uri.rfind("https://pro.xiaohongshu.com/", 0), 0u) << state->uri;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zorvik::commands
