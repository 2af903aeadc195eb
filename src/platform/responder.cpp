#include "platform/responder.h"

#include <utility>

namespace platform {

// The object's members in byte order, as a JSON object writes them, around the value
// written in place rather than copied into an object first.
std::string answer_text(std::uint64_t call, bool ok, const nlohmann::json& value) {
  // ASCII-only so the text survives any transport; bad UTF-8 must not throw here.
  const std::string written = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  const std::string head = "{\"call\":" + std::to_string(call);
  return ok ? head + ",\"ok\":true,\"value\":" + written + "}"
            : head + ",\"error\":" + written + ",\"ok\":false}";
}

std::string unanswered_text(std::string_view command) {
  return "command " + std::string(command) + " ended without an answer";
}

BridgeResponder::~BridgeResponder() {
  Deliver deliver;
  {
    std::lock_guard lock(mutex_);
    if (taken_) return;
    deliver = std::move(deliver_);
  }
  if (deliver) deliver(answer_text(call_, false, unanswered_text(command_)));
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
  if (deliver) deliver(answer_text(call_, ok, value));
  return true;
}

}  // namespace platform
