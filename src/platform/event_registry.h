#pragma once

// Which documents listen for which events. Touched on the event-loop thread only.
//
// A listener belongs to the document that registered it: a window's entries name
// the document they were made in, and end when that document does (a navigation
// commits, the web process ends, the window closes). The platform delivers an
// event only to documents that still hold a listener for it, naming the handlers
// whose listen it granted; the page-side bridge calls those and no other.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"

namespace platform {

// A document's listens are bounded, so that no page can make the platform keep more
// than a few hundred kilobytes for it: real pages listen a handful of times, to
// events whose names are a few dozen characters long.
inline constexpr std::size_t MAX_LISTENERS_PER_DOCUMENT = 1024;
inline constexpr std::size_t MAX_EVENT_NAME_BYTES = 256;

class EventRegistry {
 public:
  struct Listener {
    WindowId window = 0;
    std::uint64_t document = 0;
    std::vector<std::uint64_t> handlers;  // granted for the event, ascending, each once
    bool operator==(const Listener&) const = default;
  };

  // A listen from `document` replaces whatever an earlier document of the window left.
  // False, and nothing kept, when the document holds MAX_LISTENERS_PER_DOCUMENT
  // listeners already.
  bool listen(WindowId window, std::uint64_t document, const std::string& event,
              std::uint64_t handler);
  void unlisten(WindowId window, std::uint64_t document, const std::string& event,
                std::uint64_t handler);
  // The window's document ended: its listeners go.
  void forget(WindowId window);
  // The documents listening for `event`, in window id order, with their handlers.
  std::vector<Listener> listeners(const std::string& event) const;

 private:
  struct Document {
    std::uint64_t number = 0;
    std::map<std::string, std::multiset<std::uint64_t>> events;
    std::size_t listeners = 0;  // entries in `events`, counted once each
  };
  std::map<WindowId, Document> windows_;
};

}  // namespace platform
