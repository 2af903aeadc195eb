/*
 * Answers questions about a parsed URL by cutting pieces out of its one serialized string, and
 * maps parse error kinds to fixed texts. The accessors rely on the offsets and flags stored in the
 * Url and check none of them, so whatever builds the object must set both consistently. Components
 * come back as new strings, which stay valid after the Url is gone. Only the origin of a blob URL
 * needs a second parse.
 */
#include "net/url.h"

#include <iterator>

namespace net {

namespace {

struct UrlErrorText {
  std::string_view name;
  std::string_view description;
};

// In the order of UrlErrorKind.
constexpr UrlErrorText URL_ERROR_TEXTS[] = {
    {"EmptyHost", "empty host"},
    {"IdnaError", "invalid international domain name"},
    {"InvalidPort", "invalid port number"},
    {"InvalidIpv4Address", "invalid IPv4 address"},
    {"InvalidIpv6Address", "invalid IPv6 address"},
    {"InvalidDomainCharacter", "invalid domain character"},
    {"RelativeUrlWithoutBase", "relative URL without a base"},
    {"RelativeUrlWithCannotBeABaseBase", "relative URL with a cannot-be-a-base base"},
    {"SetHostOnCannotBeABaseUrl", "a cannot-be-a-base URL doesn't have a host to set"},
    {"Overflow", "URLs more than 4 GB are not supported"},
};
// Overflow has to stay the last kind, since its value plus one is taken as the number of rows. A
// swap of two rows passes this check, so a new kind needs its text at the same position as in the
// enum.
static_assert(std::size(URL_ERROR_TEXTS) == static_cast<std::size_t>(UrlErrorKind::Overflow) + 1);

const UrlErrorText& url_error_text(UrlErrorKind kind) {
  return URL_ERROR_TEXTS[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view url_error_name(UrlErrorKind kind) { return url_error_text(kind).name; }

std::string_view url_error_description(UrlErrorKind kind) {
  return url_error_text(kind).description;
}

namespace {

std::uint16_t scheme_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

}  // namespace

std::string Url::origin() const {
  const std::string s = scheme();
  if (s == "blob") {
    // A blob URL's origin is that of the http(s) URL it wraps.
    const auto inner = parse_url(pathname());
    // The inner scheme must be http or https, so the recursion goes one level deep and a blob
    // inside a blob gives "null".
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  // "file" is a special scheme and still gets an opaque origin.
  if (!special_ || s == "file") return "null";
  return s + "://" + host();
}

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

std::string Url::scheme() const { return href_.substr(0, scheme_end_); }

std::string Url::username() const {
  return href_.substr(username_start_, username_end_ - username_start_);
}

std::string Url::password() const {
  return href_.substr(password_start_, password_end_ - password_start_);
}

std::string Url::host() const {
  std::string out = hostname();
  if (has_port_) out.append(":").append(std::to_string(port_));
  return out;
}

std::string Url::hostname() const { return href_.substr(host_start_, host_end_ - host_start_); }

std::string Url::port() const { return has_port_ ? std::to_string(port_) : std::string(); }

std::optional<std::uint16_t> Url::port_number() const {
  if (!has_port_) return std::nullopt;
  return port_;
}

std::uint16_t Url::port_or_default() const {
  // A stored port 0 also returns 0, the same value as for a scheme without a default; has_port_
  // tells the two apart.
  return has_port_ ? port_ : scheme_default_port(std::string_view(href_).substr(0, scheme_end_));
}

std::string Url::pathname() const {
  return href_.substr(pathname_start_, pathname_end_ - pathname_start_);
}

std::string Url::search() const {
  if (!has_search_) return {};
  const std::size_t end = has_hash_ ? hash_start_ : href_.size();
  return end - search_start_ <= 1 ? std::string()
                                  : href_.substr(search_start_, end - search_start_);
}

std::string Url::hash() const {
  if (!has_hash_ || href_.size() - hash_start_ <= 1) return {};
  return href_.substr(hash_start_);
}

bool Url::has_opaque_path() const { return opaque_path_; }

bool Url::is_special() const { return special_; }

}  // namespace net
