#include "platform/origin.h"

#include <utility>

#include "net/url.h"

namespace platform {

// A host such as app.localhost gets no special treatment: WebKit resolves every
// *.localhost name to loopback itself, so any local server could claim it.
CallOrigin read_origin(std::string document_url) {
  auto parsed = net::parse_url(document_url);
  if (!parsed) return CallOrigin{std::move(document_url), std::nullopt};
  std::string href = parsed.value().href();
  return CallOrigin{std::move(href), std::move(parsed).value()};
}

}  // namespace platform
