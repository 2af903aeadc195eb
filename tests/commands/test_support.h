#pragma once

// Shared helpers of the command tests: a responder that records what a call was
// answered with, calls built without a running application, and an access
// authority that admits every call.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "support/fake_authority.h"

namespace zorvik::commands::testing {

struct Recorded {
  bool ok = false;
  nlohmann::json value;
  std::thread::id thread;
};

class RecordingResponder final : public platform::Responder {
 public:
  bool resolve(nlohmann::json value) override { return record(true, std::move(value)); }
  bool reject(nlohmann::json error) override { return record(false, std::move(error)); }

  std::optional<Recorded> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return !answers_.empty(); });
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  bool record(bool ok, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (!answers_.empty()) return false;
    answers_.push_back({ok, std::move(value), std::this_thread::get_id()});
    cv_.notify_all();
    return true;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Recorded> answers_;
  int attempts_ = 0;
};

// Records the answer (and the thread it came from) on its way to the real responder.
class ForwardingResponder final : public platform::Responder {
 public:
  explicit ForwardingResponder(std::shared_ptr<platform::Responder> next)
      : next_(std::move(next)) {}
  bool resolve(nlohmann::json value) override {
    seen_.resolve(value);
    return next_->resolve(std::move(value));
  }
  bool reject(nlohmann::json error) override {
    seen_.reject(error);
    return next_->reject(std::move(error));
  }
  RecordingResponder& seen() { return seen_; }

 private:
  std::shared_ptr<platform::Responder> next_;
  RecordingResponder seen_;
};

// A call from the window `label` (the web view has the same label).
inline platform::Invocation make_call(std::string command, platform::ArgsBody args,
                                      std::shared_ptr<platform::Responder> responder,
                                      const std::string& label = "main") {
  platform::AppHandle app;
  platform::InvokeMessage message{label, label, std::move(command), std::move(args)};
  return platform::Invocation{app, platform::WindowHandle(app, 1, label), std::move(message),
                              std::move(responder)};
}

}  // namespace zorvik::commands::testing
