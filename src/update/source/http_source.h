#pragma once

// The HTTP update source: asks the update service's endpoint which release is
// offered and downloads its package, verifying the signature over the bytes held.
// Every request gets its own HTTP client. The public key is decoded once, when the
// source is built; a release's signature once, when a check offers it.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "update/source/update_source.h"
#include "update/status.h"

namespace zorvik::update {

inline constexpr std::string_view UPDATE_ENDPOINT_PATH = "/api/desktop/update/";
inline constexpr std::chrono::milliseconds UPDATE_REQUEST_TIMEOUT{600'000};
inline constexpr std::chrono::milliseconds UPDATE_CONNECT_TIMEOUT{20'000};
inline constexpr std::chrono::milliseconds UPDATE_READ_TIMEOUT{60'000};
// The User-Agent of every update request.
inline constexpr std::string_view UPDATER_USER_AGENT = "zorvik-updater/1.0.0";

// Sets the connect limit to 20 s and the read limit to 60 s; nothing else.
net::HttpTimeouts configure_update_client(net::HttpTimeouts timeouts);

using ClientConfigurator = std::function<net::HttpTimeouts(net::HttpTimeouts)>;

struct HttpSourceConfig {
  std::string endpoint;    // URL text; parsed by build_http_source
  std::string public_key;  // Base64 of the minisign public key file
  std::chrono::milliseconds request_timeout = UPDATE_REQUEST_TIMEOUT;  // the check only
  ClientConfigurator configure_client = configure_update_client;       // every request
  std::string extra_ca_file;  // test and demo builds: a PEM trusted for their server
};

// BASE_URL + "/api/desktop/update/" + UPDATE_TARGET + "?channel=" + UPDATE_CHANNEL,
// the given key, the build's trusted certificate, the real limits.
HttpSourceConfig http_source_config(std::string public_key);

// check(): GET the endpoint (Accept: application/json, 600 s total); no update on
// 204, or for a release not newer than the running version. download(): GET the
// package (Accept: application/octet-stream, no total limit), then verify.
// Failure texts: "更新地址不合法：<error kind>", "更新器初始化失败：The configured
// updater endpoint must use a secure protocol like `https`.", "更新器构建失败：<cause>".
BuiltSource build_http_source(HttpSourceConfig config);

}  // namespace zorvik::update
