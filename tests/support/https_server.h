#pragma once

// The one HTTPS server that the HTTP update source and the HTTP client are tested
// against, and the web views' certificate check: on 127.0.0.1 with a port of its own
// and a certificate made at test time.
// Each connection is one exchange, on a thread of its own: its handler reads the
// request and writes what it likes, a well-formed answer or what no server library
// would send (hostile heads, bodies that trickle, stall or never end).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

using ssl_st = struct ssl_st;
using ssl_ctx_st = struct ssl_ctx_st;

namespace test_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpsRequest {
  std::string target;  // path and query, as sent
  std::string path;    // the target before any '?'
  Headers headers;     // in order, names as sent
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpsServer;

class HttpsExchange {
 public:
  const HttpsRequest& request() const { return request_; }
  // Writes the bytes as given; false once the client is gone or the server stops.
  bool send(std::string_view bytes);
  // A whole answer: its status, Content-Length and "Connection: close", `headers`.
  bool respond(int status, std::string_view body = {},
               std::string_view content_type = "application/octet-stream",
               const Headers& headers = {});
  // A chunked answer: its head, each piece, its end.
  bool start_chunked(std::string_view content_type = "application/octet-stream");
  bool send_chunk(std::string_view piece);
  bool end_chunks() { return send("0\r\n\r\n"); }
  // Sleeps up to `duration`, returning early once the server stops.
  void pause(std::chrono::milliseconds duration) const;

 private:
  friend class HttpsServer;
  HttpsExchange(HttpsServer& server, ssl_st* ssl) : server_(server), ssl_(ssl) {}
  HttpsServer& server_;
  ssl_st* ssl_;
  HttpsRequest request_;
};

class HttpsServer {
 public:
  using Handler = std::function<void(HttpsExchange&)>;

  HttpsServer();  // listening once it returns
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // The handler of a path (a request's target before any '?'); other paths are
  // answered 404.
  void on(const std::string& path, Handler handler);
  std::string url(std::string_view target) const;
  int port() const { return port_; }
  const std::string& cert_file() const { return cert_; }
  // Connections accepted, and those whose TLS handshake completed: a client that
  // refuses the certificate leaves the second count behind the first.
  int connections() const { return connections_; }
  int handshakes() const { return handshakes_; }
  // Requests whose head was read, on every path.
  int requests() const { return requests_; }
  // The requests to a path so far, in order.
  std::vector<HttpsRequest> requests_to(std::string_view path) const;
  // Stops accepting, wakes every pause, ends every exchange and waits for them (the
  // destructor does it too). Handlers that use a test's members need this first.
  void stop();

 private:
  friend class HttpsExchange;
  void accept_loop();
  void serve(int connection);

  TempDir dir_;
  std::string cert_;
  ssl_ctx_st* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<HttpsRequest> seen_;
  std::set<int> open_;
  std::vector<std::thread> exchanges_;
  std::thread acceptor_;
};

}  // namespace test_support
