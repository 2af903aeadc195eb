#include "platform/event_registry.h"

namespace platform {

void EventRegistry::listen(WindowId window, const std::string& event, std::uint64_t handler) {
  listeners_[window][event].insert(handler);
}

void EventRegistry::unlisten(WindowId window, const std::string& event, std::uint64_t handler) {
  const auto w = listeners_.find(window);
  if (w == listeners_.end()) return;
  const auto e = w->second.find(event);
  if (e == w->second.end()) return;
  if (const auto h = e->second.find(handler); h != e->second.end()) e->second.erase(h);
  if (e->second.empty()) w->second.erase(e);
  if (w->second.empty()) listeners_.erase(w);
}

void EventRegistry::forget(WindowId window) { listeners_.erase(window); }

std::vector<WindowId> EventRegistry::listeners(const std::string& event) const {
  std::vector<WindowId> out;
  for (const auto& [window, events] : listeners_)
    if (events.count(event) != 0) out.push_back(window);
  return out;
}

}  // namespace platform
