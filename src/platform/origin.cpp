#include "platform/origin.h"

#include <utility>

#include "net/url.h"

namespace platform {

CallOrigin classify_origin(std::string page_url) {
  CallOrigin origin;
  // A host such as app.localhost gets no special treatment: WebKit resolves every
  // *.localhost name to loopback itself, so any local server could claim it.
  origin.local = false;
  auto parsed = net::parse_url(page_url);
  origin.url = parsed ? parsed.value().href() : std::move(page_url);
  return origin;
}

const CallOrigin& OriginCache::of(WindowId window, std::string page_url) {
  const auto known = entries_.find(window);
  if (known != entries_.end() && known->second.page_url == page_url) return known->second.origin;
  CallOrigin origin = classify_origin(page_url);
  Entry& entry = entries_[window];
  entry = Entry{std::move(page_url), std::move(origin)};
  return entry.origin;
}

void OriginCache::forget(WindowId window) { entries_.erase(window); }

}  // namespace platform
