#pragma once

// The bridge's answer handle: turns a resolve or reject into the answer text the
// page-side bridge reads, and lets exactly one of them through.

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app.h"

namespace platform {

// {"ok":true,"value":...} or {"ok":false,"error":...}, compact and ASCII-only.
std::string answer_text(bool ok, const nlohmann::json& value);

class BridgeResponder final : public Responder {
 public:
  using Deliver = std::function<void(std::string answer)>;
  explicit BridgeResponder(Deliver deliver) : deliver_(std::move(deliver)) {}

  bool resolve(nlohmann::json value) override;
  bool reject(nlohmann::json error) override;
  bool answered() const;

 private:
  bool answer(bool ok, const nlohmann::json& value);

  mutable std::mutex mutex_;
  Deliver deliver_;
  bool taken_ = false;
};

}  // namespace platform
