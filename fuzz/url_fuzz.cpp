// Any input gives a URL or an error kind, and a parsed URL's serialization
// parses to itself. The same holds for the input resolved against a base.

#include <string>

#include "fuzz_check.h"
#include "net/url.h"

namespace {

void check_url(const net::Url& url) {
  const std::string& href = url.href();
  const auto again = net::parse_url(href);
  FUZZ_REQUIRE(again.ok());
  FUZZ_REQUIRE(again->href() == href);
  FUZZ_REQUIRE(again->origin() == url.origin());
  FUZZ_REQUIRE(again->pathname() == url.pathname());

  // The accessors are slices of the serialization, in order.
  FUZZ_REQUIRE(href.rfind(url.protocol(), 0) == 0);
  FUZZ_REQUIRE(href.size() >= url.hash().size() &&
               href.compare(href.size() - url.hash().size(), std::string::npos, url.hash()) == 0);
  FUZZ_REQUIRE(href.find(url.pathname()) != std::string::npos);
  FUZZ_REQUIRE(url.host().rfind(url.hostname(), 0) == 0);
  FUZZ_REQUIRE(url.port().empty() == !url.port_number().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const auto url = net::parse_url(input);
  if (url.ok()) {
    check_url(*url);
  } else {
    FUZZ_REQUIRE(!net::url_error_name(url.error()).empty());
  }

  static const net::Url base = net::parse_url("https://u:p@h.example:8/a/b/c?q#f").value();
  const auto relative = net::parse_url(input, &base);
  if (relative.ok()) check_url(*relative);

  // The input as a base for a few typical references.
  if (url.ok()) {
    for (const std::string_view reference : {"../x?y#z", "//other/p", "#frag", "?"}) {
      const auto resolved = net::parse_url(reference, &*url);
      if (resolved.ok()) check_url(*resolved);
    }
  }
  return 0;
}
