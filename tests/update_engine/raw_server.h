#pragma once

// A plain-HTTP server on 127.0.0.1 (random port) that answers every request with
// the same bytes, written as given, and then closes the connection: for answers
// that a well-behaved server library would never send.

#include <string>
#include <thread>

namespace test_support {

class RawHttpServer {
 public:
  explicit RawHttpServer(std::string response);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url(const std::string& path) const;

 private:
  void serve();

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace test_support
