#pragma once

// A streaming HTTP GET on libcurl: one easy handle per request, nothing shared
// between requests. Certificates and host names are always verified; an extra CA
// file may be trusted on top of the system store (test and demo servers). HTTP/1.1
// only, no content coding asked for, redirects followed up to a limit.
//
// Time limits:
// - connect: TCP, proxy tunnel and TLS handshake;
// - read: the response head must arrive within `read` of the start, and after that
//   each piece of the body within `read` of the previous one;
// - total (optional): the whole request, body included.
//
// A response whose Content-Length is not a plain decimal number (see
// content_length.h) fails as a sending error: framed by it, the body would be cut.
//
// Error texts never carry a user name or password of a URL.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/proxy.h"
#include "util/result.h"

namespace net {

struct HttpTimeouts {
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds read{60'000};
  std::optional<std::chrono::milliseconds> total;
};

struct HttpRequest {
  std::string url;
  // Sent as given; an "Accept" here replaces libcurl's default "*/*".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent;
  HttpTimeouts timeouts;
  long max_redirects = 10;    // one more in a row fails
  std::string extra_ca_file;  // PEM, trusted in addition to the system store; "" = none
  ProxyChoice proxy;
};

struct HttpResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  std::string url;  // the final address after redirects (credentials removed)

  // First value of a header, the name matched without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpErrorKind {
  Builder,   // the request could not be set up (bad address, unsupported scheme)
  Request,   // no response head: connect, TLS, send, or a time limit before the head
  Redirect,  // following a redirect failed (too many, or a target we cannot read or follow)
  Body,      // the body could not be read to its end
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::string url;  // the address concerned, credentials removed; "" when none applies

  // "builder error", "error sending request", "error following redirect", or
  // "error decoding response body"; followed by " for url (<url>)" when a URL is set.
  std::string to_string() const;
};

// Receives the response as it arrives. The head comes first (once, for the final
// response after redirects); returning false from on_head ends the request at once
// without reading the body, and http_get then succeeds. Data chunks follow in order;
// returning false from on_data abandons the body and http_get fails with Body.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual bool on_head(const HttpResponseHead& head) = 0;
  virtual bool on_data(std::span<const std::uint8_t> chunk) = 0;
};

// Performs the GET, calling the sink on this thread. Returns once the body ended,
// the sink stopped the transfer after the head, or an error occurred.
util::Result<void, HttpError> http_get(const HttpRequest& request, HttpSink& sink);

// The URL text with any user name and password taken out of its authority.
std::string strip_url_credentials(std::string_view url);

// The standard reason phrase of a status code ("Not Found"), or "" when it has none.
std::string_view reason_phrase(long status);

}  // namespace net
