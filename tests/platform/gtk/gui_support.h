#pragma once

// Shared pieces of the WebKitGTK tests: the one thread that makes every GTK and
// WebKit call of a test binary, an HTTPS server with a certificate made at test
// time, and JavaScript evaluation in a web view from the test thread.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "support/certificate.h"
#include "support/refusing_proxy.h"
#include "support/temp_dir.h"

namespace gui_test {

using namespace std::chrono_literals;

// A ceiling for a hung page, with room for a machine whose every core is busy.
inline constexpr auto PAGE_TIMEOUT = 60s;
// A ceiling for what a loaded page has all it needs for (the answer to a call, an
// event): well under a second even on a loaded machine, so far more than that
// means it will not come.
inline constexpr auto ANSWER_TIMEOUT = 10s;

// WebKit binds itself to the first thread that uses it, so every test of the binary
// runs its event loop on this one thread, one loop after the other. Creating it
// also points the user data folder at a fresh temporary folder and starts the proxy
// that every test context gives its web views (PlatformContext::test_proxy).
class GuiThread {
 public:
  static GuiThread& instance();
  std::future<void> start(std::function<void()> job);
  // The temporary folder standing in for the user's data folder.
  std::string data_home() const { return data_home_.path().string(); }
  const test_support::RefusingProxy& proxy() const { return proxy_; }

 private:
  GuiThread();
  struct Shared;
  std::shared_ptr<Shared> shared_;
  test_support::TempDir data_home_{"gtk-test"};
  test_support::RefusingProxy proxy_;
};

using test_support::CertificateFiles;
using test_support::make_certificate;

// Serves fixed pages over HTTPS on 127.0.0.1 at a free port, each with "no-store",
// except those below CACHEABLE_PATH: a page served so may be kept for Back. A page
// whose text is REDIRECT_TO and an address redirects there (302); one whose text is
// MULTIPART and pages separated by PART_BREAK is a multipart/x-mixed-replace answer.
// One whose text is ATTACHMENT and a body is that body as a file to save, one whose
// text is UNSHOWABLE and a body is that body in a type no web view shows, and one
// whose text is CUT_SHORT and a body announces more than that body: the body is sent
// and the connection waits, until end_cut_answers(), to be closed unfinished.
inline constexpr char CACHEABLE_PATH[] = "/cacheable/";
inline constexpr char REDIRECT_TO[] = "redirect:";
inline constexpr char MULTIPART[] = "multipart:";
inline constexpr char PART_BREAK[] = "\n--part--\n";
inline constexpr char ATTACHMENT[] = "attachment:";
inline constexpr char UNSHOWABLE[] = "unshowable:";
inline constexpr char CUT_SHORT[] = "cut-short:";
class HttpsServer {
 public:
  HttpsServer(const CertificateFiles& certificate, std::map<std::string, std::string> pages);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  // Closes the connections of CUT_SHORT answers, those waiting and those to come.
  void end_cut_answers();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Posts `task` to the loop thread through `post` and waits for its result.
template <typename R>
R on_loop(const std::function<void(std::function<void()>)>& post, std::function<R()> task) {
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post([promise, task = std::move(task)] { promise->set_value(task()); });
  if (future.wait_for(PAGE_TIMEOUT) != std::future_status::ready) {
    throw std::runtime_error("the event loop did not run the task in time");
  }
  return future.get();
}

// Starts evaluating `script` in `view`, in the page's own world or the named one;
// call on the loop thread. The future gets the result as JSON (null for undefined),
// or {"exception": text}.
std::future<nlohmann::json> evaluate(WebKitWebView* view, const std::string& script,
                                     const char* world = nullptr);

// A test's waits. Once one has run out the test has failed, and the waits after it
// fail at once instead of each waiting out its own time. A wait for what a loaded
// page has all it needs for (ANSWER_TIMEOUT) that runs out means the platform does
// not answer: every later such wait of the program fails at once too, so that a
// platform that answers nothing fails the program test by test, not at its time limit.
class Waits {
 public:
  bool until(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout =
                 std::chrono::duration_cast<std::chrono::milliseconds>(PAGE_TIMEOUT));

 private:
  bool gave_up_ = false;
};

// Evaluates `script` from the test thread.
nlohmann::json eval_json(const std::function<void(std::function<void()>)>& post,
                         const std::function<WebKitWebView*()>& view_of, const std::string& script,
                         const char* world = nullptr);

// What the GTK tests share: waits on, and evaluation in, the web views of the loop
// the fixture runs.
class PageTest : public ::testing::Test {
 protected:
  // How the fixture reaches its loop thread, and on it the web view of a window.
  virtual std::function<void(std::function<void()>)> poster() = 0;
  virtual std::function<WebKitWebView*()> view_of(platform::WindowId id) = 0;

  // Polls `condition` (a JavaScript expression) in the page's own world, or the named
  // one, until it is true; false after `timeout`, or at once once the waits gave up.
  bool wait_js(platform::WindowId id, const std::string& condition, const char* world = nullptr,
               std::chrono::milliseconds timeout =
                   std::chrono::duration_cast<std::chrono::milliseconds>(PAGE_TIMEOUT));
  // wait_js() for what a loaded page has all it needs for: an answer, an event.
  bool answered(platform::WindowId id, const std::string& condition, const char* world = nullptr) {
    return wait_js(id, condition, world, ANSWER_TIMEOUT);
  }
  // A consequence of what a loaded page did, seen on this side (a call arrived, a line).
  bool arrives(const std::function<bool()>& condition) {
    return waits_.until(condition, ANSWER_TIMEOUT);
  }
  // A consequence of a load, seen on this side (it ended, its document was reported).
  bool settles(const std::function<bool()>& condition) { return waits_.until(condition); }
  // Evaluates `script` in the page's own world, or the named one, from the test thread.
  nlohmann::json js(platform::WindowId id, const std::string& script, const char* world = nullptr) {
    return eval_json(poster(), view_of(id), script, world);
  }

 private:
  Waits waits_;
};

// The child processes of `parent` whose command name begins with `name` (as
// /proc/<pid>/stat shows it, e.g. "WebKitWebProces").
std::vector<int> child_processes(int parent, const std::string& name);

// Polls a plain predicate on the test thread.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout =
                    std::chrono::duration_cast<std::chrono::milliseconds>(PAGE_TIMEOUT));

}  // namespace gui_test
