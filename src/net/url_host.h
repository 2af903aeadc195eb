#pragma once

// The host parser: domains (through IDNA), IPv4, IPv6 and opaque hosts.
// Hosts are kept only as their serialization.

#include <string>
#include <string_view>

#include "net/url.h"
#include "util/result.h"

namespace net::url_host {

// `input` is the raw host text of a URL (UTF-8); `special` selects domain
// processing, otherwise the host is opaque.
util::Result<std::string, UrlErrorKind> parse_host(std::string_view input, bool special);

}  // namespace net::url_host
