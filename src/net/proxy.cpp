#include "net/proxy.h"

#include <cstdlib>

namespace net {

namespace {

std::optional<std::string> upper_then_lower(const EnvLookup& env, const char* upper,
                                            const char* lower) {
  if (auto value = env(upper)) return value;
  return env(lower);
}

}  // namespace

ProxyChoice choose_proxy(std::string_view scheme, const EnvLookup& env) {
  // A CGI program's environment carries request headers as HTTP_* variables; a
  // client may send "Proxy:" and so steer HTTP_PROXY. Trust no proxy setting there.
  if (env("REQUEST_METHOD")) return {};
  const auto all = upper_then_lower(env, "ALL_PROXY", "all_proxy");
  const auto http = upper_then_lower(env, "HTTP_PROXY", "http_proxy");
  const auto https = upper_then_lower(env, "HTTPS_PROXY", "https_proxy");
  const auto no = upper_then_lower(env, "NO_PROXY", "no_proxy");

  ProxyChoice choice;
  const auto& specific = scheme == "https" ? https : scheme == "http" ? http : std::nullopt;
  if (specific && !specific->empty()) {
    choice.proxy = *specific;
  } else if (all && !all->empty()) {
    choice.proxy = *all;
  }
  if (!choice.proxy.empty() && no) choice.no_proxy = *no;
  return choice;
}

ProxyChoice choose_proxy_from_environment(std::string_view scheme) {
  return choose_proxy(scheme, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace net
