#pragma once

// The updater: talks to the update service for one action (a check, at most one
// package download with its signature check) and is dropped afterwards. Every
// request gets its own HTTP client. Failure texts are the updater's own, without
// the callers' lead-ins ("检查更新失败：", "下载或校验失败：").

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/url.h"
#include "platform/app.h"
#include "update/source/download.h"
#include "update/status.h"
#include "update/update_state.h"
#include "update/updater_plugin.h"
#include "util/result.h"
#include "util/rfc3339.h"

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

struct UpdaterConfig {
  std::string endpoint;      // URL text; parsed by build_updater
  UpdaterSettings settings;  // from the configuration's updater entry
  std::string current_version{APP_VERSION};
  std::chrono::milliseconds request_timeout = UPDATE_REQUEST_TIMEOUT;  // the check only
  ClientConfigurator configure_client = configure_update_client;       // every request
  std::string extra_ca_file;  // test and demo builds: a PEM trusted for their server
  // Platform keys tried in order when reading a manifest's `platforms`.
  std::vector<std::string> platform_keys{"windows-x86_64-nsis", "windows-x86_64"};
};

// BASE_URL + "/api/desktop/update/" + UPDATE_TARGET + "?channel=" + UPDATE_CHANNEL,
// the given settings, the build's trusted certificate, the real limits.
UpdaterConfig updater_config(UpdaterSettings settings);

// What a check that offers a newer release hands on.
struct OfferedUpdate {
  std::string version;          // canonical text, leading 'v's gone
  std::string current_version;  // the running version, same form
  std::optional<std::string> notes;
  std::optional<util::DateTime> date;
  net::Url download_url;
  std::string signature;  // Base64 of the minisign signature file
};

class Updater {
 public:
  // GET the endpoint (Accept: application/json, 600 s total). No update: 204, or a
  // release not newer than the running version.
  util::Result<std::optional<OfferedUpdate>> check() const;

  // GET the package (Accept: application/octet-stream, no total limit), calling
  // on_chunk per received chunk, then verify the signature over the bytes held.
  // The download's helper threads are started through `start_thread`.
  util::Result<PackageBytes> download(
      const OfferedUpdate& update, const ChunkCallback& on_chunk,
      const util::ThreadStart& start_thread = util::start_thread) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  friend util::Result<Updater> build_updater(UpdaterConfig config);
  Updater(UpdaterConfig config, net::Url endpoint)
      : config_(std::move(config)), endpoint_(std::move(endpoint)) {}
  net::HttpRequest make_request(std::string url, std::string accept,
                                std::optional<std::chrono::milliseconds> total) const;

  UpdaterConfig config_;
  net::Url endpoint_;
};

// Failure texts: "更新地址不合法：<error kind>", "更新器初始化失败：The configured
// updater endpoint must use a secure protocol like `https`.", "更新器构建失败：<cause>".
util::Result<Updater> build_updater(UpdaterConfig config);
// The program's updater: updater_config() with the settings of the application's
// updater plugin.
util::Result<Updater> build_updater(const platform::AppHandle& app);

}  // namespace zorvik::update
