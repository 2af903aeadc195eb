/*
 * Runs an HTTPS server on a thread of the test process and sets up libcurl for the whole test run.
 * The constructor makes the certificate and the server, start() binds the port before it spawns
 * the listening thread, and stop() raises the flag that pause() polls, then joins.
 */
#include "test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/certificate.h"

namespace test_support {

namespace {

// libcurl's global set-up, once, before any test thread (as main does in the program).
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }
};
const auto* const curl_environment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace

TlsServer::TlsServer() : dir_("update") {
  const auto files = make_certificate(dir_.path());
  cert_ = files.cert_pem;
  server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), files.key_pem.c_str());
  // One request per connection, so an idle kept-alive connection does not hold a worker during
  // stop().
  server_->set_keep_alive_max_count(1);
}

void TlsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

TlsServer::~TlsServer() { stop(); }

void TlsServer::stop() {
  // Raised first: a handler still inside pause() would otherwise sleep out its time and delay the
  // join.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsServer::pause(std::chrono::milliseconds duration) const {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace test_support
