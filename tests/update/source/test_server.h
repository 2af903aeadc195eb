#pragma once

// An HTTPS server on 127.0.0.1 (random port) inside the test process, with a
// certificate made at test time.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "support/temp_dir.h"

namespace test_support {

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  httplib::SSLServer& http() { return *server_; }
  // Starts listening; call after registering the handlers.
  void start();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  const std::string& cert_file() const { return cert_; }
  // Stops serving and waits for running handlers (also done by the destructor).
  void stop();
  // Sleeps up to `duration`, returning early once the server is stopping.
  void pause(std::chrono::milliseconds duration) const;

 private:
  TempDir dir_;
  std::string cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

}  // namespace test_support
