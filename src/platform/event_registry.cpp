/*
 * Keeps, for each window, the handlers its current document registered per event, and answers
 * which documents listen for an event. An entry begins with listen() and goes with its last
 * handler or through forget().
 */
#include "platform/event_registry.h"

namespace platform {

bool EventRegistry::listen(WindowId window, std::uint64_t document, const std::string& event,
                           std::uint64_t handler) {
  Document& entry = windows_[window];
  // A fresh entry has number 0 and normally takes on the document's number here too.
  if (entry.number != document) entry = Document{document, {}, 0};
  if (entry.listeners >= MAX_LISTENERS_PER_DOCUMENT) return false;
  entry.events[event].insert(handler);
  ++entry.listeners;
  return true;
}

void EventRegistry::unlisten(WindowId window, std::uint64_t document, const std::string& event,
                             std::uint64_t handler) {
  const auto w = windows_.find(window);
  // A late call from an earlier document must not remove handlers of the present one.
  if (w == windows_.end() || w->second.number != document) return;
  auto& events = w->second.events;
  const auto e = events.find(event);
  if (e == events.end()) return;
  if (const auto h = e->second.find(handler); h != e->second.end()) {
    // Erasing by iterator removes one registration; erasing by value would remove every equal one
    // and leave the count too high.
    e->second.erase(h);
    --w->second.listeners;
  }
  if (e->second.empty()) events.erase(e);
  if (events.empty()) windows_.erase(w);
}

void EventRegistry::forget(WindowId window) { windows_.erase(window); }

std::vector<EventRegistry::Listener> EventRegistry::listeners(const std::string& event) const {
  std::vector<Listener> out;
  for (const auto& [window, entry] : windows_) {
    const auto found = entry.events.find(event);
    if (found == entry.events.end()) continue;
    Listener& listener = out.emplace_back(Listener{window, entry.number, {}});
    // The multiset is sorted, so duplicates are adjacent: 3, 7, 7 yields 3, 7.
    for (const std::uint64_t handler : found->second)
      if (listener.handlers.empty() || listener.handlers.back() != handler)
        listener.handlers.push_back(handler);
  }
  return out;
}

}  // namespace platform
