#pragma once

// A small access table and a harness factory for the platform's tests.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/app_core.h"
#include "platform_fake/harness.h"
#include "support/fake_authority.h"
#include "support/wait.h"

namespace platform::testing {

using namespace std::chrono_literals;

inline constexpr char API_NAME[] = "__TEST_IPC__";
inline constexpr char PAGE[] = "https://pages.test/app";

using test_support::FakeAuthority;

// Pages below https://pages.test/ may call these commands in "main" and "sync".
inline std::shared_ptr<FakeAuthority> default_table() {
  auto table = std::make_shared<FakeAuthority>(std::vector<std::string>{"https://pages.test/"});
  for (const char* command :
       {"echo", "later", "throws", "unknown_to_handler", "plugin:event|listen",
        "plugin:event|unlisten", "plugin:event|emit", "plugin:nope|x"})
    table->allow(command, {"main", "sync"});
  return table;
}

inline PlatformContext test_context(std::shared_ptr<const AccessAuthority> authority) {
  PlatformContext context;
  context.identifier = "test.platform";
  context.page_api_name = API_NAME;
  context.authority = std::move(authority);
  return context;
}

inline WindowOptions window_options(std::string label, std::string url = PAGE) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = std::move(url);
  return options;
}

// A builder whose setup hook builds the given windows.
inline Builder builder_with_windows(std::vector<std::string> labels, CommandHandler handler = {}) {
  Builder builder;
  builder.command_handler(std::move(handler));
  builder.setup([labels](AppHandle app) -> util::Result<void> {
    for (const auto& label : labels) {
      auto built = app.build_window(window_options(label));
      if (!built) return util::err(built.error());
    }
    return {};
  });
  return builder;
}

// Collects the platform's diagnostic lines; tests wait on it for a count. The
// sink shares the recorder's state, since the log's writer thread may outlive it.
class LineRecorder {
 public:
  DiagnosticSink sink() const {
    return [state = state_](const std::string& line) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(line);
      state->cv.notify_all();
    };
  }
  // The lines so far, once there are at least `count` (or the timeout passed).
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, timeout, [&] { return state_->lines.size() >= count; });
    return state_->lines;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline fake::Answer get(std::future<fake::Answer> answer) {
  if (answer.wait_for(test_support::HANG_LIMIT) != std::future_status::ready) {
    return {false, "timed out", nullptr};
  }
  return answer.get();
}

// Holds the event loop inside one task from construction until release(), so that
// requests queue up behind it; `then` runs on the loop right after the release.
class LoopHold {
 public:
  explicit LoopHold(const AppHandle& app, std::function<void()> then = {}) : app_(app) {
    auto holding = std::make_shared<std::promise<void>>();
    auto held = holding->get_future();
    app.run_on_loop([holding, released = release_.get_future().share(), then = std::move(then)] {
      holding->set_value();
      released.wait();
      if (then) then();
    });
    held.wait();
  }
  ~LoopHold() { release(); }
  LoopHold(const LoopHold&) = delete;
  LoopHold& operator=(const LoopHold&) = delete;

  // True once `count` requests wait behind the held task.
  bool wait_queued(std::size_t count) const {
    return test_support::poll_until([&] { return core_of(app_).queued_requests() >= count; });
  }
  void release() {
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
  }

 private:
  AppHandle app_;
  std::promise<void> release_;
  bool released_ = false;
};

}  // namespace platform::testing
