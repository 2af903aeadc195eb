#pragma once

// Proxy choice for one request, decided by our own rules from the environment and
// always handed to libcurl explicitly, so libcurl's own environment lookup never
// applies.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct ProxyChoice {
  std::string proxy;     // "" = connect directly
  std::string no_proxy;  // hosts reached directly (comma separated), "" = none
  bool operator==(const ProxyChoice&) const = default;
};

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The rules: with REQUEST_METHOD set (a CGI environment), no proxy at all. Otherwise
// ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each falling back to its
// lower-case name only when the upper-case one is not set. An https request goes
// through the HTTPS proxy, else the ALL proxy; an http request through the HTTP
// proxy, else the ALL proxy. The no-proxy list travels with the choice.
ProxyChoice choose_proxy(std::string_view scheme, const EnvLookup& env);

// The same against the process environment.
ProxyChoice choose_proxy_from_environment(std::string_view scheme);

}  // namespace net
