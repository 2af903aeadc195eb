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

}  // namespace platform
