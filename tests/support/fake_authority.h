#pragma once

// The one stand-in for the program's access table, for tests and benchmarks: it
// admits calls from pages whose address starts with one of its prefixes, every
// command or only those allowed in given windows, and can show each request it
// looks at to a watch. Header only, so that benchmarks built without the test
// suite use it too.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.h"

namespace test_support {

class FakeAuthority final : public platform::AccessAuthority {
 public:
  using Watch = std::function<void(const platform::AccessRequest& request)>;

  // Admits every command from pages below one of the prefixes ("" is every page).
  explicit FakeAuthority(std::vector<std::string> page_prefixes, Watch watch = {})
      : prefixes_(std::move(page_prefixes)), watch_(std::move(watch)) {}

  static std::shared_ptr<FakeAuthority> admitting_all() {
    return std::make_shared<FakeAuthority>(std::vector<std::string>{""});
  }
  static std::shared_ptr<FakeAuthority> refusing_all() {
    return std::make_shared<FakeAuthority>(std::vector<std::string>{});
  }

  // From now on only allowed commands are admitted, each in its windows (any thread).
  void allow(const std::string& command, std::set<std::string> window_labels) {
    std::lock_guard lock(mutex_);
    if (!commands_) commands_.emplace();
    (*commands_)[command] = std::move(window_labels);
  }

  std::vector<std::size_t> matching_grants(const platform::AccessRequest& request) const override {
    if (watch_) watch_(request);
    if (!admits_command(request)) return {};
    for (const std::string& prefix : prefixes_)
      if (request.origin.url.rfind(prefix, 0) == 0) return {0};
    return {};
  }

 private:
  bool admits_command(const platform::AccessRequest& request) const {
    std::lock_guard lock(mutex_);
    if (!commands_) return true;
    const auto it = commands_->find(std::string(request.command));
    return it != commands_->end() && it->second.count(std::string(request.window_label)) != 0;
  }

  const std::vector<std::string> prefixes_;
  const Watch watch_;
  mutable std::mutex mutex_;
  std::optional<std::map<std::string, std::set<std::string>>> commands_;
};

}  // namespace test_support
