/*
 * Lets a test thread command a backend that lives on the GUI thread. start() makes the backend
 * there and hands the outcome back through a promise; the loop then stays in run() until
 * TearDown() posts a quit. Work crosses over through a mutex-guarded queue: post() adds a task and
 * wakes the backend, and on_wake() runs it. create() and loop_do() take this path by way of
 * loop(). Closed windows and reported documents are kept under the same mutex and read back as
 * copies.
 */
#pragma once

// Drives the GTK backend directly, without the platform core: a tiny EngineEvents
// with a task queue for the test thread, and a fixture that runs the backend's loop
// on the GUI thread.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "gui_support.h"
#include "platform/backend.h"
#include "platform/gtk/gtk_backend.h"

namespace gui_test {

using BridgeHandler = std::function<void(platform::WindowId id, platform::BridgeMessage message,
                                         std::function<void(std::string)> reply)>;

class StubEvents final : public platform::EngineEvents {
 public:
  void on_started() override { started.set_value(); }
  void on_wake() override {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      // Takes the whole queue at once and lets go of the mutex before running anything, so a task
      // may call post() itself; what it adds waits for the next wake.
      now.swap(tasks);
    }
    for (auto& task : now) task();
  }
  void on_bridge_message(platform::WindowId id, platform::BridgeMessage message,
                         std::function<void(std::string)> reply) override {
    // With no handler set, the message is dropped and its reply is not called.
    if (handler) handler(id, std::move(message), std::move(reply));
  }
  void on_document_changed(platform::WindowId id, std::uint64_t document,
                           std::string url) override {
    std::lock_guard lock(mutex);
    documents.push_back({id, document, std::move(url)});
  }
  void on_web_process_ended(platform::WindowId, std::uint64_t, std::string) override {}
  void on_window_closed(platform::WindowId id) override {
    std::lock_guard lock(mutex);
    closed.push_back(id);
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    backend->wake();
  }
  std::vector<platform::WindowId> closed_windows() {
    std::lock_guard lock(mutex);
    return closed;
  }
  // Each document the engine reported, in order.
  struct Document {
    platform::WindowId window = 0;
    std::uint64_t number = 0;
    std::string url;  // its own address
  };
  std::vector<Document> reported_documents() {
    std::lock_guard lock(mutex);
    return documents;
  }

  // Not owned: the lambda in start() holds the backend and frees it once run() returns.
  platform::Backend* backend = nullptr;
  std::promise<void> started;
  BridgeHandler handler;  // set before the first window exists; runs on the loop thread

 private:
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::vector<platform::WindowId> closed;
  std::vector<Document> documents;
};

class BackendFixture : public PageTest {
 protected:
  // Makes the backend and runs its loop on the GUI thread.
  void start(platform::PlatformContext context) {
    // Shared, because the loop thread may still be inside set_value() when this function has its
    // result and returns on an error.
    auto made = std::make_shared<std::promise<std::string>>();
    auto made_result = made->get_future();
    loop_done_ = GuiThread::instance().start([this, context, made] {
      auto backend = platform::gtk::make_backend(context);
      if (!backend) {
        made->set_value(backend.error());
        return;
      }
      // Set before the promise is fulfilled, so the test thread sees the pointer once get()
      // returns.
      events_.backend = backend.value().get();
      made->set_value("");
      status_ = backend.value()->run(events_);
      backend.value().reset();  // GTK objects go on the thread that made them
    });
    const std::string error = made_result.get();
    ASSERT_EQ(error, "");
    ASSERT_EQ(events_.started.get_future().wait_for(PAGE_TIMEOUT), std::future_status::ready);
    // Stays false when make_backend() failed: events_.backend is null then, and TearDown() must
    // not post to it.
    running_ = true;
  }

  void TearDown() override {
    if (!running_) return;
    events_.post([this] { events_.backend->quit(0); });
    // The loop's lambda uses this fixture, so it has to end before the fixture is destroyed.
    ASSERT_EQ(loop_done_.wait_for(PAGE_TIMEOUT), std::future_status::ready);
  }

  std::function<void(std::function<void()>)> poster() override {
    return [this](std::function<void()> task) { events_.post(std::move(task)); };
  }

  template <typename R>
  R loop(std::function<R()> task) {
    return on_loop<R>(poster(), std::move(task));
  }

  void loop_do(std::function<void()> task) {
    loop<bool>([&task] {
      task();
      return true;
    });
  }

  platform::Backend& backend() { return *events_.backend; }

  util::Result<void> create(platform::WindowId id, const platform::WindowOptions& options,
                            std::vector<platform::InitScript> platform_scripts = {},
                            const platform::Icon* icon = nullptr) {
    // Capturing by reference works because loop() returns the result of create_window(), so the
    // arguments outlive the call.
    return loop<util::Result<void>>(
        [&] { return backend().create_window(id, options, platform_scripts, icon); });
  }

  std::function<WebKitWebView*()> view_of(platform::WindowId id) override {
    return [this, id] { return platform::gtk::native_web_view(backend(), id); };
  }

  StubEvents events_;
  // What run() returned, or -1 before that. The loop thread writes it, so read it after the loop
  // has ended.
  int status_ = -1;

 private:
  std::future<void> loop_done_;
  bool running_ = false;
};

}  // namespace gui_test
