/*
 * Gives GTK tests a single thread for GUI work, a local HTTPS server with scripted answers, and
 * ways to run JavaScript and wait for results. Test threads queue jobs for the GUI thread and get
 * futures back. A script goes from eval_json() through the caller's `post` to the loop thread,
 * where evaluate() starts it; WebKit's callback later fulfils the promise the test thread is
 * waiting on. The loop must therefore keep running while a test waits, and eval_json() must not be
 * called on the loop thread itself.
 */
#include "gui_support.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/wait.h"

namespace gui_test {

// `mutex` guards `jobs`. The worker holds its own shared_ptr to this struct, so the queue does not
// depend on the GuiThread object staying alive.
struct GuiThread::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::packaged_task<void()>> jobs;
};

GuiThread& GuiThread::instance() {
  // Never destroyed: its thread blocks on the job queue until the process ends.
  static GuiThread* thread = new GuiThread();
  return *thread;
}

GuiThread::GuiThread() : shared_(std::make_shared<Shared>()) {
  // Before any GLib call caches the folders.
  setenv("XDG_DATA_HOME", data_home_.file("data").c_str(), 1);
  setenv("XDG_CACHE_HOME", data_home_.file("cache").c_str(), 1);
  // What a page saves goes to the temporary folder too, never to the user's own.
  const std::filesystem::path config = data_home_.file("config");
  const std::filesystem::path downloads = data_home_.file("downloads");
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(downloads);
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before the variable below points anything at it.
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Xvfb has no GPU: without this the web view paints nothing on screen (pages still run).
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Started last, so that jobs find the environment and folders already set up.
  std::thread([shared = shared_] {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock lock(shared->mutex);
        shared->ready.wait(lock, [&] { return !shared->jobs.empty(); });
        job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
      }
      // Runs outside the lock: a job can be a whole event loop, and start() must still be able to
      // queue the next one meanwhile. An exception from the job ends up in its future and does not
      // end this thread.
      job();
    }
  }).detach();
}

// Jobs run one at a time in the order queued. The future becomes ready when the job has returned,
// and its get() rethrows what the job threw. A job that waits for a later job's future would block
// for good.
std::future<void> GuiThread::start(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  auto future = task.get_future();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(task));
  }
  shared_->ready.notify_one();
  return future;
}

struct HttpsServer::Impl {
  Impl(const CertificateFiles& certificate)
      : server(certificate.cert_pem.c_str(), certificate.key_pem.c_str()) {}
  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
  std::mutex cut_mutex;
  std::condition_variable cut_ended;
  bool end_cut = false;
};

HttpsServer::HttpsServer(const CertificateFiles& certificate,
                         std::map<std::string, std::string> pages)
    : impl_(std::make_unique<Impl>(certificate)) {
  if (!impl_->server.is_valid()) throw std::runtime_error("the HTTPS server cannot start");
  // A handshake on a machine with every core busy may take seconds: the server's
  // own limits must not be what ends a test's load.
  impl_->server.set_read_timeout(std::chrono::seconds(60));
  impl_->server.set_write_timeout(std::chrono::seconds(60));
  // The handler runs on the server's own threads and only reads `pages`. Its raw `impl` pointer
  // stays valid because the destructor joins the listening thread before Impl is freed.
  impl_->server.Get(".*", [impl = impl_.get(), pages = std::move(pages)](
                              const httplib::Request& request, httplib::Response& response) {
    const auto it = pages.find(request.path);
    if (it == pages.end()) {
      response.status = 404;
      return;
    }
    if (request.path.rfind(CACHEABLE_PATH, 0) != 0)
      response.set_header("Cache-Control", "no-store");
    if (it->second.rfind(REDIRECT_TO, 0) == 0) {
      // sizeof counts the terminating zero, hence the - 1: "redirect:" has sizeof 10 and 9
      // characters to skip.
      response.set_redirect(it->second.substr(sizeof REDIRECT_TO - 1));
      return;
    }
    if (it->second.rfind(MULTIPART, 0) == 0) {
      // Each part, 100 ms after the one before, as the engine shows it: a new document.
      std::vector<std::string> parts;
      const std::string all = it->second.substr(sizeof MULTIPART - 1);
      // With "A", the 10-character break and "B" (size 12), the first pass takes "A" and moves to
      // 11, the second finds no break, takes "B" and moves to 22, which ends the loop. The <=
      // keeps an empty last part when the text ends in a break.
      for (std::size_t at = 0; at <= all.size();) {
        const auto end = std::min(all.find(PART_BREAK, at), all.size());
        parts.push_back(all.substr(at, end - at));
        at = end + sizeof PART_BREAK - 1;
      }
      response.set_chunked_content_provider(
          "multipart/x-mixed-replace; boundary=test-part",
          [parts](std::size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < parts.size(); ++i) {
              if (i > 0) std::this_thread::sleep_for(100ms);
              const std::string part =
                  "--test-part\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + parts[i] +
                  "\r\n";
              if (!sink.write(part.data(), part.size())) return false;
            }
            const std::string end = "--test-part--\r\n";
            sink.write(end.data(), end.size());
            sink.done();
            return true;
          });
      return;
    }
    // Nullopt means another kind of page; a marker with nothing after it still matches, with an
    // empty body.
    const auto body_after = [&](std::string_view marker) -> std::optional<std::string> {
      if (it->second.rfind(marker, 0) != 0) return std::nullopt;
      return it->second.substr(marker.size());
    };
    if (const auto body = body_after(ATTACHMENT)) {
      response.set_header("Content-Disposition", "attachment; filename=\"export.csv\"");
      response.set_content(*body, "text/csv; charset=utf-8");
      return;
    }
    if (const auto body = body_after(UNSHOWABLE)) {
      response.set_content(*body, "application/x-unshowable");
      return;
    }
    if (const auto body = body_after(CUT_SHORT)) {
      // Returning false from the provider closes the connection mid-answer.
      response.set_content_provider(
          body->size() + 4096, "text/html; charset=utf-8",
          [impl, body = *body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The body goes out only at offset 0. The wait then holds this connection open with
            // 4096 announced bytes still owed.
            if (offset == 0 && !sink.write(body.data(), body.size())) return false;
            std::unique_lock lock(impl->cut_mutex);
            impl->cut_ended.wait(lock, [impl] { return impl->end_cut; });
            return false;
          });
      return;
    }
    response.set_content(it->second, "text/html; charset=utf-8");
  });
  // Bound before the thread starts, so url() has its port once the constructor returns, and a
  // failed bind throws with no thread to join.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the HTTPS server cannot bind");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
}

HttpsServer::~HttpsServer() {
  // Must come first: a provider still waiting in a cut answer would keep the server from
  // finishing, and join() would hang.
  end_cut_answers();
  impl_->server.stop();
  impl_->thread.join();
}

void HttpsServer::end_cut_answers() {
  {
    // Set under the mutex so that a provider cannot test the flag, miss the notification and then
    // sleep. The flag is never reset.
    std::lock_guard lock(impl_->cut_mutex);
    impl_->end_cut = true;
  }
  impl_->cut_ended.notify_all();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::future<nlohmann::json> evaluate(WebKitWebView* view, const std::string& script,
                                     const char* world) {
  // Lives on the heap because the callback runs after this function has returned; the callback
  // takes ownership and frees it on every path.
  auto* promise = new std::promise<nlohmann::json>();
  auto future = promise->get_future();
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::promise<nlohmann::json>> reply(
            static_cast<std::promise<nlohmann::json>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          reply->set_value(nlohmann::json{{"exception", error != nullptr ? error->message : ""}});
          g_clear_error(&error);
          return;
        }
        nlohmann::json out;
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          // A value with no JSON form gives a null text and becomes JSON null. Parsing with
          // exceptions off keeps one from being thrown through WebKit's C frames.
          out = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
          g_free(text);
        }
        g_object_unref(value);
        reply->set_value(std::move(out));
      },
      promise);
  return future;
}

nlohmann::json eval_json(const std::function<void(std::function<void()>)>& post,
                         const std::function<WebKitWebView*()>& view_of, const std::string& script,
                         const char* world) {
  // The task only starts the script and hands back a future; waiting inside it would block the
  // loop that must deliver the answer. Queueing and answering each have their own PAGE_TIMEOUT.
  auto started = on_loop<std::shared_future<nlohmann::json>>(
      post, [&view_of, &script, world]() -> std::shared_future<nlohmann::json> {
        WebKitWebView* view = view_of();
        if (view == nullptr) {
          std::promise<nlohmann::json> none;
          none.set_value(nlohmann::json{{"exception", "no such web view"}});
          return none.get_future().share();
        }
        return evaluate(view, script, world).share();
      });
  if (started.wait_for(PAGE_TIMEOUT) != std::future_status::ready) {
    return nlohmann::json{{"exception", "timed out"}};
  }
  return started.get();
}

bool Waits::until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  static std::atomic<bool> unanswered{false};
  // The timeout alone decides the kind of wait: 10 s or less counts as waiting for an answer. A 60
  // s wait neither sets nor heeds `unanswered`.
  const bool for_an_answer = timeout <= ANSWER_TIMEOUT;
  if (gave_up_ || (for_an_answer && unanswered)) {
    ADD_FAILURE() << (gave_up_ ? "an earlier wait of this test ran out"
                               : "an earlier wait for an answer in this program ran out");
    return false;
  }
  if (eventually(condition, timeout)) return true;
  gave_up_ = true;
  if (for_an_answer) unanswered = true;
  return false;
}

bool PageTest::wait_js(platform::WindowId id, const std::string& condition, const char* world,
                       std::chrono::milliseconds timeout) {
  const auto post = poster();
  const auto view = view_of(id);
  // The !! turns any truthy result into true. A script that throws yields an exception object,
  // which is not equal to true, so polling simply goes on.
  return waits_.until(
      [&] { return eval_json(post, view, "!!(" + condition + ")", world) == nlohmann::json(true); },
      timeout);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return test_support::poll_until(condition, timeout, 20ms);
}

std::vector<int> child_processes(int parent, const std::string& name) {
  std::vector<int> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; the line is then empty and the bracket
    // check below skips it.
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "<pid> (<comm>) <state> <ppid> ...": the name may hold blanks and brackets.
    const auto open = stat.find('(');
    // The last bracket closes the name: "12 (a) b) S 7" gives the name "a) b", state S and parent
    // 7.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    // A prefix match, but Linux cuts the command name to 15 characters, so a longer `name` finds
    // nothing.
    if (ppid == parent && comm.rfind(name, 0) == 0) found.push_back(std::stoi(pid));
  }
  return found;
}

}  // namespace gui_test
