#pragma once

// A plain-HTTP server on 127.0.0.1 (random port) that answers every request with
// the same bytes, written as given, and then closes the connection: for answers
// that a well-behaved server library would never send.

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class RawHttpServer {
 public:
  // Until the client hangs up.
  static constexpr std::uint64_t ENDLESS = std::numeric_limits<std::uint64_t>::max();

  // Writes `response`, then `piece` over and over, `piece_bytes` in all (the last
  // copy cut short) or ENDLESS.
  explicit RawHttpServer(std::string response, std::string piece = {},
                         std::uint64_t piece_bytes = 0);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url(const std::string& path) const;
  // Requests whose head was read.
  int requests() const { return requests_; }

 private:
  void serve();
  bool send_all(int connection, const char* data, std::size_t size) const;

  std::string response_;
  std::string piece_;
  std::uint64_t piece_bytes_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::mutex connection_mutex_;
  int connection_ = -1;  // the one being served, under the mutex
  std::thread thread_;
};

}  // namespace test_support
