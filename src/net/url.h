#pragma once

// URL parsing by the WHATWG URL Standard. UTF-8 in and out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace net {

enum class UrlErrorKind {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

// The kind's name as reported to users, e.g. "RelativeUrlWithoutBase".
std::string_view url_error_name(UrlErrorKind kind);

class Url {
 public:
  // Accessors follow the URL Standard's API (the JavaScript URL object).
  const std::string& href() const { return href_; }
  std::string origin() const;    // "null" for opaque origins
  std::string protocol() const;  // "https:"
  std::string scheme() const;    // "https"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // hostname plus ":port" when a port is set
  std::string hostname() const;  // IPv6 in brackets
  std::string port() const;      // "" when none or default
  std::optional<std::uint16_t> port_number() const;     // explicit non-default port
  std::uint16_t port_or_default() const;                // 0 when the scheme has none
  std::string pathname() const;
  std::string search() const;    // "" or "?..."
  std::string hash() const;      // "" or "#..."
  bool has_opaque_path() const;
  bool is_special() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class UrlParser;
  std::string href_;
  // Offsets into href_ (component boundaries), filled by the parser.
  std::uint32_t scheme_end_ = 0;      // index of ':'
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t port_value_ = 0;      // valid when has_port_
  std::uint32_t pathname_start_ = 0;
  std::uint32_t search_start_ = 0;    // npos-like: href_.size() when absent
  std::uint32_t hash_start_ = 0;
  bool has_port_ = false;
  bool has_authority_ = false;
  bool has_search_ = false;
  bool has_hash_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

util::Result<Url, UrlErrorKind> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace net
