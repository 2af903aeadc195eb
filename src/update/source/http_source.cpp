#include "update/source/http_source.h"

#include <filesystem>
#include <system_error>

#include "build_settings.h"
#include "net/proxy.h"
#include "update/source/download.h"
#include "update/source/manifest.h"
#include "util/semver.h"

namespace zorvik::update {

namespace {

// Platform keys tried in order when reading a manifest's `platforms`.
const std::vector<std::string> PLATFORM_KEYS{"windows-x86_64-nsis", "windows-x86_64"};

constexpr std::string_view NO_VALID_RELEASE =
    "Could not fetch a valid release JSON from the remote";

// A release manifest is a few kilobytes. The parsed JSON can take several times
// the room of its text, so a body past this fails as unreadable rather than
// growing until the heap refuses (which ends the process).
constexpr std::size_t MAX_CHECK_BODY = std::size_t{1} << 20;

// Collects a check answer's body, or notes why there is none to read.
class CheckSink final : public net::HttpSink {
 public:
  bool on_head(const net::HttpResponseHead& head) override {
    status = head.status;
    return head.status >= 200 && head.status <= 299 && head.status != 204;
  }
  bool on_data(std::span<const std::uint8_t> chunk) override {
    if (chunk.size() > MAX_CHECK_BODY - body.size()) return false;
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  }
  long status = 0;
  std::string body;
};

class HttpSource final : public UpdateSource {
 public:
  HttpSource(HttpSourceConfig config, net::Url endpoint)
      : config_(std::move(config)),
        endpoint_(std::move(endpoint)),
        public_key_(decode_public_key_base64(config_.public_key)) {}

  util::Result<std::optional<OfferedUpdate>> check() const override {
    CheckSink sink;
    auto sent = net::http_get(
        make_request(endpoint_.href(), "application/json", config_.request_timeout), sink);
    if (!sent) return util::err(sent.error().to_string());
    if (sink.status == 204) return std::optional<OfferedUpdate>{};
    if (sink.status < 200 || sink.status > 299) return util::err(std::string(NO_VALID_RELEASE));

    auto parsed = nlohmann::json::parse(sink.body, nullptr, false);
    if (parsed.is_discarded()) {
      return util::err(net::HttpError{net::HttpErrorKind::Body, {}}.to_string());
    }
    auto manifest = read_manifest(parsed);
    if (!manifest) return util::err(manifest.error());

    auto current = util::parse_version_lenient_v(APP_VERSION);
    if (!current) return util::err(current.error());
    const bool newer = util::compare_versions(manifest->version, *current) > 0;
    // The entry is required whether or not the release is newer.
    auto entry = select_platform_entry(*manifest, PLATFORM_KEYS);
    if (!entry) return util::err(entry.error());
    if (!newer) return std::optional<OfferedUpdate>{};

    OfferedUpdate offered;
    offered.version = manifest->version.to_string();
    offered.current_version = current->to_string();
    offered.notes = manifest->notes;
    offered.date = manifest->pub_date;
    offered.download_url = std::move(entry->url);
    offered.signature = decode_signature_base64(entry->signature);
    return std::optional<OfferedUpdate>(std::move(offered));
  }

  util::Result<PackageBytes> download(const OfferedUpdate& update, const ChunkCallback& on_chunk,
                                      const util::ThreadStart& start_thread) const override {
    const auto& url = update.download_url;
    const auto scheme = url.scheme();
    if ((scheme != "http" && scheme != "https") || url.hostname().empty()) {
      return util::err(
          net::HttpError{net::HttpErrorKind::Builder, net::strip_url_credentials(url.href())}
              .to_string());
    }
    // A prehashed signature covers the BLAKE2b hash of the package: hash the bytes
    // as they land in the buffer, so the check after the last byte is quick.
    DownloadOptions options;
    options.hash_blake2b =
        update.signature.ok() && update.signature->algorithm == ALGORITHM_PREHASHED;
    options.start_thread = start_thread;
    auto body = download_to_memory(
        make_request(url.href(), "application/octet-stream", std::nullopt), on_chunk, options);
    if (!body) return util::err(body.error());
    if (auto verified = verify_update_signature(public_key_, update.signature, update.version,
                                                body->bytes, body->blake2b);
        !verified) {
      return util::err(verified.error());
    }
    return PackageBytes(std::make_shared<const util::MappedBytes>(std::move(body->bytes)));
  }

 private:
  net::HttpRequest make_request(std::string url, std::string accept,
                                std::optional<std::chrono::milliseconds> total) const {
    net::HttpRequest request;
    request.proxy = net::choose_proxy_from_environment(url.substr(0, url.find(':')));
    request.url = std::move(url);
    request.headers.emplace_back("Accept", std::move(accept));
    request.user_agent = std::string(UPDATER_USER_AGENT);
    request.timeouts.total = total;
    if (config_.configure_client) request.timeouts = config_.configure_client(request.timeouts);
    request.extra_ca_file = config_.extra_ca_file;
    return request;
  }

  const HttpSourceConfig config_;
  const net::Url endpoint_;
  const DecodedPublicKey public_key_;
};

}  // namespace

net::HttpTimeouts configure_update_client(net::HttpTimeouts timeouts) {
  timeouts.connect = UPDATE_CONNECT_TIMEOUT;
  timeouts.read = UPDATE_READ_TIMEOUT;
  return timeouts;
}

HttpSourceConfig http_source_config(std::string public_key) {
  HttpSourceConfig config;
  config.endpoint = std::string(build_settings::BASE_URL) + std::string(UPDATE_ENDPOINT_PATH) +
                    std::string(UPDATE_TARGET) + "?channel=" + std::string(UPDATE_CHANNEL);
  config.public_key = std::move(public_key);
  config.extra_ca_file = build_settings::DEV_TRUST_CERT;
  return config;
}

BuiltSource build_http_source(HttpSourceConfig config) {
  auto endpoint = net::parse_url(config.endpoint);
  if (!endpoint)
    return util::err("更新地址不合法：" + std::string(net::url_error_name(endpoint.error())));
  if (endpoint->scheme() != "https") {
    return util::err(
        "更新器初始化失败：The configured updater endpoint must use a secure protocol like "
        "`https`.");
  }
  // The updater is built only when the system can tell the running program's own
  // path and its folder, and otherwise fails with these texts; nothing here uses the
  // path itself (the install path reads it again when it needs it).
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::err("更新器构建失败：" + ec.message());
  if (!self.has_parent_path()) {
    return util::err("更新器构建失败：Failed to determine updater package extract path.");
  }
  return std::shared_ptr<const UpdateSource>(
      std::make_shared<const HttpSource>(std::move(config), std::move(endpoint).value()));
}

}  // namespace zorvik::update
