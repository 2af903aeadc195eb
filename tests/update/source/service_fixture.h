/*
 * Runs a local HTTPS server with a manifest route and a package route, and builds an updater that
 * talks to it. The constructor registers the routes, SetUp() starts the server and the destructor
 * stops it. manifest() signs the package with the fixture's key, and config() hands the updater
 * the matching public key and the server's certificate, so the default answers form a valid
 * update. Handlers count requests in atomics and record headers under the mutex, which also guards
 * the replaceable check handler.
 */
#pragma once

// A stand-in update service on a local HTTPS server: a manifest endpoint and a
// package, with knobs for the failures the tests need.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "support/signing.h"
#include "test_server.h"
#include "update/source/http_source.h"
#include "update/update_state.h"

namespace test_support {

// Package bytes as a preparation would store them.
inline zorvik::update::PackageBytes shared_bytes(std::span<const std::uint8_t> bytes) {
  return std::make_shared<const util::MappedBytes>(util::MappedBytes::copy_of(bytes).value());
}

class UpdateService : public ::testing::Test {
 protected:
  UpdateService() {
    package.resize(300'000);
    // The bytes wrap at 256: index 0 gives 7, index 8 gives 255 and index 9 gives 30. As 31 is
    // odd, each run of 256 bytes holds every byte value once.
    for (std::size_t i = 0; i < package.size(); ++i)
      package[i] = static_cast<std::uint8_t>(i * 31 + 7);
    server.http().Get("/api/desktop/update/windows-x86_64",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        {
                          std::lock_guard lock(mutex);
                          check_headers.push_back(req.headers);
                        }
                        const int n = ++checks;
                        CheckHandler handler;
                        {
                          std::lock_guard lock(mutex);
                          // The handler is copied under the lock but called outside it. The mutex
                          // isn't recursive, so a handler that calls on_check() or reads the
                          // recorded headers would otherwise deadlock.
                          handler = check_handler;
                        }
                        if (handler) {
                          handler(n, req, res);
                          return;
                        }
                        // Built anew for each request, so the signature is made over the package
                        // as it stands then.
                        res.set_content(manifest().dump(), "application/json");
                      });
    server.http().Get("/pkg", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        package_headers.push_back(req.headers);
      }
      ++downloads;
      res.set_content(std::string(package.begin(), package.end()), "application/octet-stream");
    });
  }

  // Handlers use the members below: stop them before the members go.
  ~UpdateService() override { server.stop(); }

  void SetUp() override { server.start(); }

  nlohmann::json manifest(const std::string& version = "0.3.0") const {
    return {{"version", version},
            {"notes", "新版本"},
            {"pub_date", "2025-01-15T08:30:00+08:00"},
            {"platforms",
             {{"windows-x86_64",
               {{"url", server.url("/pkg")}, {"signature", sign_base64(key, package)}}}}}};
  }

  zorvik::update::UpdaterConfig config() const {
    zorvik::update::UpdaterConfig c;
    // The query isn't part of the registered route, which matches on the path alone.
    c.endpoint = server.url("/api/desktop/update/windows-x86_64?channel=stable");
    c.settings = {key.public_key_base64(), zorvik::update::InstallMode::Quiet};
    c.extra_ca_file = server.cert_file();
    return c;
  }

  zorvik::update::Updater updater() const {
    auto built = zorvik::update::build_updater(config());
    // ASSERT_TRUE can't be used here, because it returns without a value.
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
  }

  TlsServer server;
  TestKey key = TestKey::generate();
  std::vector<std::uint8_t> package;
  std::atomic<int> checks{0};
  std::atomic<int> downloads{0};
  std::mutex mutex;
  std::vector<httplib::Headers> check_headers;
  std::vector<httplib::Headers> package_headers;
  using CheckHandler = std::function<void(int, const httplib::Request&, httplib::Response&)>;
  // Replaces the default manifest answer; the handler gets the 1-based request number.
  void on_check(CheckHandler handler) {
    std::lock_guard lock(mutex);
    check_handler = std::move(handler);
  }
  void answer_manifest(const nlohmann::json& body) {
    // The body is serialized once, so later changes to the caller's object don't reach the
    // answers.
    on_check([text = body.dump()](int, const httplib::Request&, httplib::Response& res) {
      res.set_content(text, "application/json");
    });
  }
  std::vector<httplib::Headers> recorded_check_headers() {
    std::lock_guard lock(mutex);
    // Returns a copy, which the caller can walk while further requests append to the original.
    return check_headers;
  }
  std::vector<httplib::Headers> recorded_package_headers() {
    std::lock_guard lock(mutex);
    return package_headers;
  }

 private:
  // While this is empty, checks get the default manifest.
  CheckHandler check_handler;

 protected:
};

}  // namespace test_support
