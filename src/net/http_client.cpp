/*
 * Performs one blocking GET through libcurl and streams the answer to an HttpSink. http_get
 * configures the handle and a Transfer, through which the header, body and progress callbacks
 * share their state. on_header collects one response head at a time, passes over interim answers
 * and followed redirects, and delivers the final head before on_body forwards any data.
 * on_progress ends a transfer that has been silent too long. Once libcurl returns, the flags in
 * the Transfer decide whether its code means success or which HttpErrorKind it becomes.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "net/content_length.h"
#include "util/ascii.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are removed only at the back, where header lines carry them. This is what makes the
  // blank line closing a head come out empty in on_header.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl follows these when a Location header comes with them.
bool is_followed_redirect(long status) {
  return status >= 300 && status < 400 && status != 304 && status != 305 && status != 306;
}

// State of one request. It lives on http_get's stack and the callbacks run inside
// curl_easy_perform, so it needs no lock.
struct Transfer {
  explicit Transfer(HttpSink& s) : sink(s) {}
  HttpSink& sink;
  // Borrowed: http_get owns the handle.
  CURL* easy = nullptr;
  std::chrono::milliseconds read_limit{0};
  // Start of the current silence, compared with read_limit by on_progress. It is renewed just
  // before the transfer, at a followed redirect, at the delivered head and at each body chunk, so
  // connecting and waiting for the head count too.
  Clock::time_point last_activity = Clock::now();
  HttpResponseHead block;  // the response head being read
  bool location_seen = false;
  // A followed redirect's head has ended and no answer has come from its target yet.
  bool redirect_pending = false;
  bool bad_content_length = false;
  bool head_delivered = false;
  // Tells a stop the sink asked for from a real failure, since libcurl reports an error for both.
  bool stopped_after_head = false;
  bool read_timed_out = false;

  // libcurl owns the string behind url, so a copy is returned. Credentials are cut because the
  // result goes into response heads and error texts.
  std::string effective_url() const {
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      return strip_url_credentials(url);
    }
    return {};
  }

  // Returns false when the sink wants no body.
  bool deliver_head() {
    // Set before the sink is called, so later header lines count as trailers and on_body does not
    // deliver the head again.
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    block.status = status;
    block.url = effective_url();
    last_activity = Clock::now();
    if (!sink.on_head(block)) {
      stopped_after_head = true;
      return false;
    }
    return true;
  }
};

// libcurl calls this once per header line, including the status line and the closing blank line.
// Returning len continues; returning 0 makes libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (t.head_delivered) return len;  // trailers
  // A status line opens a new head, so whatever an interim answer or a redirect left behind is
  // dropped. After a 302 and then a 200, the sink sees only the headers of the 200.
  if (line.rfind("HTTP/", 0) == 0) {
    t.block.headers.clear();
    t.location_seen = false;
    t.redirect_pending = false;
    return len;
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return len;  // an interim response
    // A 3xx without a Location header is not followed, so it falls through and is delivered as the
    // final answer.
    if (is_followed_redirect(status) && t.location_seen) {
      // libcurl sends the next request now; its head gets a fresh read limit.
      t.last_activity = Clock::now();
      t.redirect_pending = true;
      return len;
    }
    return t.deliver_head() ? len : 0;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  const auto name = trim(line.substr(0, colon));
  const auto value = trim(line.substr(colon + 1));
  if (util::ascii_iequals(name, "location")) t.location_seen = true;
  // libcurl would frame the body by the leading digits of any value ("1e3" as 1
  // byte), so a value that is not a plain number ends the request instead.
  if (util::ascii_iequals(name, "content-length") && !parse_content_length(value)) {
    t.bad_content_length = true;
    return 0;
  }
  // Repeated headers are all kept, in order of arrival.
  t.block.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  // Makes sure the sink has the head before any data, and has accepted it.
  if (!t.head_delivered && !t.deliver_head()) return 0;
  t.last_activity = Clock::now();
  const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data), len);
  // A sink that returns false here ends the request with a Body error, whereas refusing the body
  // in on_head counts as success.
  return t.sink.on_data(chunk) ? len : 0;
}

// libcurl calls this regularly even when no bytes move, about once a second, so a stalled transfer
// may run slightly past the limit. A non-zero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (Clock::now() - t.last_activity > t.read_limit) {
    t.read_timed_out = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The first match wins, ignoring ASCII case. The view points into headers and is valid only while
// that list is unchanged.
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (util::ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string HttpError::to_string() const {
  // In the order of HttpErrorKind.
  static constexpr std::string_view TEXTS[] = {"builder error", "error sending request",
                                               "error following redirect",
                                               "error decoding response body"};
  // Catches a kind added without a text as long as Body stays the last one. It checks the count
  // only, so the order must be kept by hand.
  static_assert(std::size(TEXTS) == static_cast<std::size_t>(HttpErrorKind::Body) + 1);
  std::string text(TEXTS[static_cast<std::size_t>(kind)]);
  if (!url.empty()) text += " for url (" + url + ")";
  return text;
}

std::string strip_url_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_start = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const auto authority = url.substr(authority_start, authority_end - authority_start);
  // Searching from the back removes the whole of a password that itself contains an '@'.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start));
  out += url.substr(authority_start + at + 1);
  return out;
}

// Blocks until the transfer ends. An HTTP status such as 404 is not an error here: it reaches the
// sink in the head and the result is Ok.
util::Result<void, HttpError> http_get(const HttpRequest& request, HttpSink& sink) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return util::Err{HttpError{HttpErrorKind::Builder, {}}};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // On failure curl_slist_append leaves the old list intact, and headers still owns and frees
    // it.
    if (next == nullptr) return util::Err{HttpError{HttpErrorKind::Builder, {}}};
    (void)headers.release();
    // After the first header, next is the same pointer as before. Without the release above, reset
    // would free the list it is about to hold.
    headers.reset(next);
  }

  Transfer t(sink);
  t.easy = easy.get();
  t.read_limit = request.timeouts.read;
  CURL* h = easy.get();
  bool ok = true;
  // The first failing option clears ok and the remaining ones are skipped, so one check after the
  // block is enough. curl_easy_setopt is variadic and converts nothing, hence the L suffixes and
  // the casts to long.
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, request.max_redirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.extra_ca_file.empty()) {
    // The system store stays trusted through the CA path; the file adds to it.
    set(CURLOPT_CAINFO, request.extra_ca_file.c_str());
  }
  set(CURLOPT_PROXY, request.proxy.proxy.c_str());
  set(CURLOPT_NOPROXY, request.proxy.no_proxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  // Without a total limit, only the connect and read limits bound the request.
  if (request.timeouts.total)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total->count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, 15L);
  set(CURLOPT_TCP_KEEPINTVL, 15L);
  set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 300L);
  set(CURLOPT_BUFFERSIZE, 64L * 1024L);
  if (!request.user_agent.empty()) set(CURLOPT_USERAGENT, request.user_agent.c_str());
  // libcurl copies string options but not this list, so headers must live until the transfer is
  // over.
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &t);
  if (!ok) return util::Err{HttpError{HttpErrorKind::Builder, strip_url_credentials(request.url)}};

  t.last_activity = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    // Covers a transfer that succeeded without a head having been delivered. The sink's answer no
    // longer matters, as nothing is left to stop.
    if (!t.head_delivered) t.deliver_head();
    return util::Ok{};
  }
  // Must come before the next test, because a refused body has also set head_delivered.
  if (t.stopped_after_head) return util::Ok{};
  // Whatever goes wrong after the head is a Body error, including either timeout, and carries no
  // URL.
  if (t.head_delivered) return util::Err{HttpError{HttpErrorKind::Body, {}}};
  if (t.bad_content_length) {
    return util::Err{HttpError{HttpErrorKind::Request, t.effective_url()}};
  }
  // A target that cannot be read, or that we do not follow, is the redirect's
  // failure, reported with the address that redirected.
  const bool unfollowable_target =
      t.redirect_pending && (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL);
  if (rc == CURLE_TOO_MANY_REDIRECTS || unfollowable_target) {
    return util::Err{HttpError{HttpErrorKind::Redirect, t.effective_url()}};
  }
  // With no redirect pending, the same two codes concern the address the caller passed in.
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return util::Err{HttpError{HttpErrorKind::Builder, strip_url_credentials(request.url)}};
  }
  return util::Err{HttpError{HttpErrorKind::Request, t.effective_url()}};
}

// The views refer to string literals and never expire. A code without a case, such as 299 or 306,
// gives an empty view.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace net
