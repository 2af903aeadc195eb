#pragma once

// A fake-backend application whose setup hook is the real one; the hook's threads
// are kept here so the test can end and join them.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform_fake/harness.h"
#include "shell/constants.h"
#include "shell/main_window.h"
#include "shell/window_mode.h"

namespace shell_test {

inline constexpr char TEST_START_URL[] = "https://127.0.0.1:47443/workspace";

class RefuseAll : public platform::AccessAuthority {
 public:
  std::vector<std::size_t> matching_grants(const platform::AccessRequest&) const override {
    return {};
  }
  bool has_app_manifest() const override { return true; }
};

inline platform::PlatformContext test_context() {
  platform::PlatformContext context;
  context.identifier = "com.zorvik.shell-test";
  context.page_api_name = "__ZORVIK_IPC__";
  context.authority = std::make_shared<RefuseAll>();
  return context;
}

// Threads started by the setup hook, run for real but joinable.
class KeptThreads {
 public:
  zorvik::shell::DetachedSpawner spawner() {
    return [this](std::function<void()> body) -> util::Result<void> {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(body));
      return {};
    };
  }
  void join_all() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      t.join();
    }
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
};

inline std::vector<platform::fake::Op> look_ops(zorvik::shell::WindowMode mode) {
  const bool login = mode == zorvik::shell::WindowMode::Login;
  const std::string title(login ? zorvik::shell::LOGIN_WINDOW_TITLE
                                : zorvik::shell::WORKSPACE_WINDOW_TITLE);
  return {
      {"set_title", "main", title},
      {"set_resizable", "main", login ? "false" : "true"},
      {"set_inner_size", "main", login ? "880x660" : "1280x860"},
      {"center", "main", ""},
      {"show", "main", ""},
      {"focus", "main", ""},
  };
}

}  // namespace shell_test
