#include "platform/origin.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The host of an http(s) URL, lowercased, or "" when the URL is anything else.
// Deliberately narrow: a URL this cannot read counts as remote, which is the safe side.
std::string http_host(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string scheme = lower_ascii(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(colon + 1);
  if (rest.size() < 2 || (rest[0] != '/' && rest[0] != '\\') || (rest[1] != '/' && rest[1] != '\\'))
    return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return {};
  return lower_ascii(authority.substr(0, authority.find(':')));
}

}  // namespace

CallOrigin classify_origin(std::string page_url) {
  const std::string app_host = std::string(APP_PROTOCOL) + ".localhost";
  CallOrigin origin;
  origin.local = http_host(page_url) == app_host;
  origin.url = std::move(page_url);
  return origin;
}

}  // namespace platform
