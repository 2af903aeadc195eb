#include "platform/responder.h"

#include <utility>

namespace platform {

std::string answer_text(bool ok, const nlohmann::json& value) {
  nlohmann::json answer = nlohmann::json::object();
  answer["ok"] = ok;
  answer[ok ? "value" : "error"] = value;
  // ASCII-only so the text survives any transport; bad UTF-8 must not throw here.
  return answer.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

bool BridgeResponder::resolve(nlohmann::json value) { return answer(true, value); }

bool BridgeResponder::reject(nlohmann::json error) { return answer(false, error); }

bool BridgeResponder::answered() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

bool BridgeResponder::answer(bool ok, const nlohmann::json& value) {
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    if (taken_) return false;
    taken_ = true;
    deliver = std::move(deliver_);
  }
  // Delivered outside the lock: delivery may hop threads.
  if (deliver) deliver(answer_text(ok, value));
  return true;
}

}  // namespace platform
