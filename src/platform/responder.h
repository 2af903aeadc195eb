#pragma once

// The bridge's answer handle: turns a resolve or reject into the answer text the
// page-side bridge reads, and lets exactly one of them through. A call is never
// left hanging: a handle released without an answer rejects the call itself.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/app.h"

namespace platform {

// {"call":<n>,"ok":true,"value":...} or {"call":<n>,"error":...,"ok":false} for the
// call numbered `call`, compact and ASCII-only.
std::string answer_text(std::uint64_t call, bool ok, const nlohmann::json& value);

// What a call is rejected with when its handle goes without having answered.
std::string unanswered_text(std::string_view command);

class BridgeResponder final : public Responder {
 public:
  // Called at most once, on whichever thread answers or releases the handle.
  using Deliver = std::function<void(std::string answer)>;
  BridgeResponder(std::string command, std::uint64_t call, Deliver deliver)
      : command_(std::move(command)), call_(call), deliver_(std::move(deliver)) {}
  // Rejects the call with unanswered_text() unless it was answered.
  ~BridgeResponder() override;
  BridgeResponder(const BridgeResponder&) = delete;
  BridgeResponder& operator=(const BridgeResponder&) = delete;

  bool resolve(nlohmann::json value) override;
  bool reject(nlohmann::json error) override;
  bool answered() const;

 private:
  bool answer(bool ok, const nlohmann::json& value);

  const std::string command_;
  const std::uint64_t call_;
  mutable std::mutex mutex_;
  Deliver deliver_;
  bool taken_ = false;
};

}  // namespace platform
