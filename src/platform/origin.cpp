#include "platform/origin.h"

#include <utility>

#include "net/url.h"

namespace platform {

// A host such as app.localhost gets no special treatment: WebKit resolves every
// *.localhost name to loopback itself, so any local server could claim it.
CallOrigin read_origin(std::string page_url) {
  auto parsed = net::parse_url(page_url);
  if (!parsed) return CallOrigin{std::move(page_url), std::nullopt};
  std::string href = parsed.value().href();
  return CallOrigin{std::move(href), std::move(parsed).value()};
}

const CallOrigin& OriginCache::of(WindowId window, std::string page_url) {
  const auto known = entries_.find(window);
  if (known != entries_.end() && known->second.page_url == page_url) return known->second.origin;
  CallOrigin origin = read_origin(page_url);
  Entry& entry = entries_[window];
  entry = Entry{std::move(page_url), std::move(origin)};
  return entry.origin;
}

void OriginCache::forget(WindowId window) { entries_.erase(window); }

}  // namespace platform
