#pragma once

// URL parsing by the WHATWG URL Standard. UTF-8 in and out.

#include <cstddef>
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
  SetHostOnCannotBeABaseUrl,  // only host setters give it; parse_url never does
  Overflow,
};

// The kind's name as reported to users, e.g. "RelativeUrlWithoutBase".
std::string_view url_error_name(UrlErrorKind kind);
// What the kind means, e.g. "relative URL without a base".
std::string_view url_error_description(UrlErrorKind kind);

class Url {
 public:
  // Accessors follow the URL Standard's API (the JavaScript URL object).
  const std::string& href() const { return href_; }
  std::string origin() const;    // "null" for opaque origins
  std::string protocol() const;  // "https:"
  std::string scheme() const;    // "https"
  std::string username() const;
  std::string password() const;
  std::string host() const;                          // hostname plus ":port" when a port is set
  std::string hostname() const;                      // IPv6 in brackets
  std::string port() const;                          // "" when none or default
  std::optional<std::uint16_t> port_number() const;  // explicit non-default port
  std::uint16_t port_or_default() const;             // 0 when the scheme has none
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
  bool has_opaque_path() const;
  bool is_special() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class UrlParser;
  std::string href_;
  // Component boundaries inside href_. 32-bit offsets keep a Url small; the
  // parser refuses inputs whose serialization could not be addressed by them.
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_start_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_start_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t pathname_start_ = 0;  // after a "/." that keeps "//" from reading as a host
  std::uint32_t pathname_end_ = 0;
  std::uint32_t search_start_ = 0;  // index of '?', valid when has_search_
  std::uint32_t hash_start_ = 0;    // index of '#', valid when has_hash_
  std::uint16_t port_ = 0;          // valid when has_port_
  bool has_port_ = false;
  bool has_host_ = false;
  bool has_search_ = false;
  bool has_hash_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Inputs of url_max_input_length bytes or more fail with Overflow, and so does
// any input whose serialization would not fit 32-bit offsets.
inline constexpr std::size_t url_max_input_length = std::size_t{1} << 31;

util::Result<Url, UrlErrorKind> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace net
