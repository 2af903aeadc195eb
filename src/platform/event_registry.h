#pragma once

// Which pages listen for which events. Touched on the event-loop thread only.
//
// The platform delivers an event to every web view with at least one listener
// registered for it; the page-side bridge then calls only the handlers of the page
// it lives in. A page that navigated away keeps its window's entries here until they
// are unlistened or the window closes, but its successor page has no handlers, so
// nothing reaches it: events emitted before a page listens are never delivered to it.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"

namespace platform {

class EventRegistry {
 public:
  void listen(WindowId window, const std::string& event, std::uint64_t handler);
  void unlisten(WindowId window, const std::string& event, std::uint64_t handler);
  void forget(WindowId window);
  // The windows listening for `event`, in id order.
  std::vector<WindowId> listeners(const std::string& event) const;

 private:
  std::map<WindowId, std::map<std::string, std::multiset<std::uint64_t>>> listeners_;
};

}  // namespace platform
