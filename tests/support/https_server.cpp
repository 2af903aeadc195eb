/*
 * Serves HTTPS on the loopback address, with one accept thread and one further thread for each
 * connection. serve() does the TLS handshake, reads one request head, records it and hands an
 * HttpsExchange to the handler registered for the path, or answers 404. The threads share the
 * handlers, recorded requests, open sockets and stopping flag under mutex_. stop() sets the flag,
 * shuts the sockets down to wake blocked calls, then joins the threads.
 */
#include "support/https_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/certificate.h"
#include "util/ascii.h"

namespace test_support {
namespace {

// libcurl's global set-up, once, before any test thread (as main does in the program).
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
// Registers the environment during static initialisation, ahead of RUN_ALL_TESTS; GoogleTest then
// owns the object.
const auto* const curl_environment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// A request head past this is not read (the client under test sends a few hundred bytes).
constexpr std::size_t MAX_HEAD = 64 * 1024;

std::optional<HttpsRequest> parse_head(std::string_view head) {
  HttpsRequest request;
  const auto line_end = head.find("\r\n");
  const auto first = head.substr(0, line_end);
  const auto space = first.find(' ');
  // With no space at all, space + 1 wraps to 0 and this search finds nothing either, so the test
  // below rejects the line.
  const auto second_space = first.find(' ', space + 1);
  if (space == std::string_view::npos || second_space == std::string_view::npos) return {};
  request.target = std::string(first.substr(space + 1, second_space - space - 1));
  // For "GET /a?b=1 HTTP/1.1" the target is "/a?b=1" and the path "/a"; without a '?' the path is
  // the whole target.
  request.path = request.target.substr(0, request.target.find('?'));
  for (auto rest = head.substr(line_end + 2); !rest.empty();) {
    const auto end = rest.find("\r\n");
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return request;
}

}  // namespace

std::optional<std::string> HttpsRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (util::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

bool HttpsExchange::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes its length as an int, so a large body goes out in pieces of at most 1 MiB.
    const int n =
        SSL_write(ssl_, bytes.data(),
                  static_cast<int>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpsExchange::respond(int status, std::string_view body, std::string_view content_type,
                            const Headers& headers) {
  std::string head =
      "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Type: " + std::string(content_type) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return send(head + "\r\n") && send(body);
}

bool HttpsExchange::start_chunked(std::string_view content_type) {
  return send("HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
              "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

bool HttpsExchange::send_chunk(std::string_view piece) {
  char size[32];
  // The size line is hexadecimal: 26 bytes give "1a". An empty piece sends "0" and a blank line,
  // which ends the chunked body, so handlers finish with one.
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return send(size) && send(piece) && send("\r\n");
}

void HttpsExchange::pause(std::chrono::milliseconds duration) const {
  std::unique_lock lock(server_.mutex_);
  // The wait releases the mutex and ends early once stop() sets the flag, so a long pause does not
  // hold up shutdown.
  server_.stopped_.wait_for(lock, duration, [this] { return server_.stopping_; });
}

HttpsServer::HttpsServer() : dir_("https") {
  // A write to a client that has gone must fail, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  const auto files = make_certificate(dir_.path());
  cert_ = files.cert_pem;
  context_ = SSL_CTX_new(TLS_server_method());
  // The port stays 0, so bind() takes a free one and getsockname() writes it back for port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (context_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(context_, files.cert_pem.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, files.key_pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
      listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the loop uses listener_ and the exchanges use context_; clients that
  // connect sooner wait in the listen queue.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  // Must come first: it joins the threads that still use the listener and the TLS context released
  // below.
  stop();
  ::close(listener_);
  SSL_CTX_free(context_);
}

void HttpsServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string HttpsServer::url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<HttpsRequest> HttpsServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<HttpsRequest> out;
  for (const auto& request : seen_) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

void HttpsServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Lets the destructor follow an explicit stop(), since joining a thread twice would throw.
    if (stopping_) return;
    stopping_ = true;
    // Wakes the blocked accept() and every read or write of an exchange.
    ::shutdown(listener_, SHUT_RDWR);
    // Only shuts down; serve() closes its own descriptor, so the number cannot be reused while
    // that thread still works on it.
    for (int connection : open_) ::shutdown(connection, SHUT_RDWR);
  }
  stopped_.notify_all();
  // Joined without the lock, which the threads need in order to finish. The acceptor goes first,
  // so nothing adds to exchanges_ during the loop below.
  acceptor_.join();
  for (auto& exchange : exchanges_) exchange.join();
}

void HttpsServer::accept_loop() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::lock_guard lock(mutex_);
    // Catches a connection accepted just before stop() took the lock; it was not in open_ then, so
    // nothing would have shut it down.
    if (stopping_) {
      ::close(connection);
      return;
    }
    ++connections_;
    open_.insert(connection);
    exchanges_.emplace_back([this, connection] { serve(connection); });
  }
}

void HttpsServer::serve(int connection) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, connection);
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_HEAD) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = head.find("\r\n\r\n");
    // Keeping the CRLF of the last line means parse_head() finds a line end even in a head without
    // headers. A head cut short or too long gives no request, and the connection closes
    // unanswered.
    auto request = end == std::string::npos ? std::nullopt : parse_head(head.substr(0, end + 2));
    if (request) {
      ++requests_;
      HttpsExchange exchange(*this, ssl);
      exchange.request_ = *request;
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(*request);
        // The handler is copied so that it runs without the lock, which pause() takes and other
        // exchanges need.
        if (auto it = handlers_.find(request->path); it != handlers_.end()) handler = it->second;
      }
      if (handler) {
        handler(exchange);
      } else {
        exchange.respond(404, "no such path", "text/plain");
      }
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  std::lock_guard lock(mutex_);
  // Erased and closed under one lock, so stop() never shuts down a number that already belongs to
  // another descriptor.
  open_.erase(connection);
  ::close(connection);
}

}  // namespace test_support
