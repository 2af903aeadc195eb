// The HTTP update source against a real HTTPS server on 127.0.0.1: the check's
// request and answers, redirects, time limits, certificates; the package download's
// chunks, broken transfers and hostile heads; the signature over the bytes held.

#include "update/source/http_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "build_settings.h"
#include "support/https_server.h"
#include "support/signing.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using test_support::HttpsExchange;
using zorvik::update::HttpSourceConfig;
using zorvik::update::OfferedUpdate;
using zorvik::update::UpdateSource;

constexpr char ENDPOINT[] = "/api/desktop/update/windows-x86_64";

class UpdateService : public ::testing::Test {
 protected:
  using CheckHandler = std::function<void(int, HttpsExchange&)>;

  UpdateService() {
    package.resize(300'000);
    for (std::size_t i = 0; i < package.size(); ++i)
      package[i] = static_cast<std::uint8_t>(i * 31 + 7);
    server.on(ENDPOINT, [this](HttpsExchange& x) {
      const int n = ++checks;
      CheckHandler handler;
      {
        std::lock_guard lock(mutex);
        handler = check_handler;
      }
      if (handler) return handler(n, x);
      x.respond(200, manifest().dump(), "application/json");
    });
    server.on("/pkg", [this](HttpsExchange& x) { x.respond(200, package_text()); });
  }
  // Handlers use the members below: stop them before the members go.
  ~UpdateService() override { server.stop(); }

  std::string package_text() const { return std::string(package.begin(), package.end()); }

  nlohmann::json manifest(const std::string& version = "0.3.0") const {
    return {{"version", version},
            {"notes", "新版本"},
            {"pub_date", "2025-01-15T08:30:00+08:00"},
            {"platforms",
             {{"windows-x86_64",
               {{"url", server.url("/pkg")},
                {"signature", test_support::sign_base64(key, package)}}}}}};
  }

  HttpSourceConfig config() const {
    HttpSourceConfig c;
    c.endpoint = server.url(std::string(ENDPOINT) + "?channel=stable");
    c.public_key = key.public_key_base64();
    c.extra_ca_file = server.cert_file();
    return c;
  }
  std::shared_ptr<const UpdateSource> source(const HttpSourceConfig& c) const {
    auto built = zorvik::update::build_http_source(c);
    EXPECT_TRUE(built.ok()) << built.error();
    return built.ok() ? *built : nullptr;
  }
  std::shared_ptr<const UpdateSource> source() const { return source(config()); }

  // Replaces the default manifest answer; the handler gets the 1-based request number.
  void on_check(CheckHandler handler) {
    std::lock_guard lock(mutex);
    check_handler = std::move(handler);
  }
  void answer(int status, std::string body = {}, const test_support::Headers& headers = {}) {
    on_check([=](int, HttpsExchange& x) { x.respond(status, body, "application/json", headers); });
  }
  void answer_manifest(const nlohmann::json& body) { answer(200, body.dump()); }

  test_support::HttpsServer server;
  test_support::TestKey key = test_support::TestKey::generate();
  std::vector<std::uint8_t> package;
  std::atomic<int> checks{0};
  std::mutex mutex;
  CheckHandler check_handler;
};

class Check : public UpdateService {
 protected:
  std::string check_error(const std::shared_ptr<const UpdateSource>& s) {
    auto result = s->check();
    EXPECT_FALSE(result.ok());
    return result.ok() ? "" : result.error();
  }
  std::string check_error() { return check_error(source()); }
};

TEST_F(Check, SendsTheExpectedRequestAndReadsTheOffer) {
  auto result = source()->check();
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  const OfferedUpdate& offered = **result;
  EXPECT_EQ(offered.version, "0.3.0");
  EXPECT_EQ(offered.current_version, "0.2.10");
  EXPECT_EQ(offered.notes, "新版本");
  ASSERT_TRUE(offered.date.has_value());
  EXPECT_EQ(util::format_date_display(*offered.date), "2025-01-15 8:30:00.0 +08:00:00");
  EXPECT_EQ(offered.download_url.href(), server.url("/pkg"));
  ASSERT_TRUE(offered.signature.ok());
  EXPECT_EQ(offered.signature->algorithm, zorvik::update::ALGORITHM_PREHASHED);

  const auto requests = server.requests_to(ENDPOINT);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, std::string(ENDPOINT) + "?channel=stable");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "zorvik-updater/1.0.0");
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_TRUE(name == "Accept" || name == "User-Agent" || name == "Host")
        << name << ": " << value;
  }
}

TEST_F(Check, TakesEachKindOfAnswer) {
  answer(204);
  auto none = source()->check();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  for (int status : {404, 500, 304, 300 /* no Location */}) {
    answer(status);
    EXPECT_EQ(check_error(), "Could not fetch a valid release JSON from the remote") << status;
  }
  for (const char* body : {"", "{", "{\"version\":", "nul", "[1,]"}) {
    answer(200, body);
    EXPECT_EQ(check_error(), "error decoding response body") << body;
  }
  answer_manifest(nlohmann::json::array());
  EXPECT_EQ(check_error(), "invalid type: sequence, expected struct UpdateManifest");
}

TEST_F(Check, ReadsAManifestOfUpToOneMebibyteAndNoMore) {
  const auto with_notes_of = [this](std::size_t total) {
    auto m = manifest();
    m["notes"] = "";
    m["notes"] = std::string(total - m.dump().size(), 'n');
    return m;
  };
  answer_manifest(with_notes_of(std::size_t{1} << 20));
  auto largest = source()->check();
  ASSERT_TRUE(largest.ok()) << largest.error();
  EXPECT_TRUE(largest->has_value());
  // Past the bound the answer is not parsed at all.
  answer_manifest(with_notes_of((std::size_t{1} << 20) + 1));
  EXPECT_EQ(check_error(), "error decoding response body");
}

TEST_F(Check, OffersOnlyNewerReleases) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0.2.10", std::nullopt},      {"0.2.11", "0.2.11"},     {"0.3.0-beta.1", "0.3.0-beta.1"},
      {"0.2.10-rc.1", std::nullopt}, {"0.2.10+1", "0.2.10+1"}, {"0.2.9+999", std::nullopt},
      {"v0.3.0", "0.3.0"},           {"vv0.3.0", "0.3.0"},     {"0.1.0", std::nullopt},
  };
  for (const auto& [version, offered] : cases) {
    answer_manifest(manifest(version));
    auto result = source()->check();
    ASSERT_TRUE(result.ok()) << version << ": " << result.error();
    ASSERT_EQ(result->has_value(), offered.has_value()) << version;
    if (offered) {
      EXPECT_EQ((*result)->version, *offered);
    }
  }
  // Versions that are no version fail the check, so no file is ever named after them.
  for (const auto& [version, text] : std::vector<std::pair<std::string, std::string>>{
           {"01.0.0", "invalid leading zero in major version number"},
           {"0.6.0/../../evil", "unexpected character '/' after patch version number"}}) {
    answer_manifest(manifest(version));
    EXPECT_EQ(check_error(), text);
  }

  // The entry is needed even when nothing newer is offered.
  auto stale = manifest("0.2.10");
  stale["platforms"] = {{"linux-x86_64", stale["platforms"]["windows-x86_64"]}};
  answer_manifest(stale);
  EXPECT_EQ(check_error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");
}

TEST_F(Check, FollowsTenRedirectsButNotEleven) {
  for (int n = 0; n <= 11; ++n) {
    server.on("/r/" + std::to_string(n), [this, n](HttpsExchange& x) {
      if (n == 0) {
        x.respond(200, manifest().dump(), "application/json");
      } else {
        x.respond(302, {}, "text/plain", {{"Location", "/r/" + std::to_string(n - 1)}});
      }
    });
  }
  for (int hops : {1, 10}) {
    auto c = config();
    c.endpoint = server.url("/r/" + std::to_string(hops));
    auto result = source(c)->check();
    ASSERT_TRUE(result.ok()) << hops << ": " << result.error();
    EXPECT_TRUE(result->has_value());
  }
  auto c = config();
  c.endpoint = server.url("/r/11");
  EXPECT_EQ(check_error(source(c)),
            "error following redirect for url (" + server.url("/r/1") + ")");
}

TEST_F(Check, EnforcesTheTimeLimits) {
  // Each case leaves exactly one limit that can end it: the server never answers
  // (until the test ends), or keeps sending well inside the read limit.
  auto c = config();
  c.configure_client = [](net::HttpTimeouts t) {
    t.read = 400ms;
    return t;
  };
  // No response head within the read limit.
  on_check([](int, HttpsExchange& x) { x.pause(test_support::HANG_LIMIT); });
  EXPECT_EQ(check_error(source(c)), "error sending request for url (" + c.endpoint + ")");

  // A body that trickles in without end: only the total limit stops it (the
  // transfer's own clock may round a little under the limit).
  c.configure_client = [](net::HttpTimeouts t) {
    t.read = test_support::HANG_LIMIT;
    return t;
  };
  c.request_timeout = 1500ms;
  on_check([](int, HttpsExchange& x) {
    if (!x.start_chunked("application/json") || !x.send_chunk("{\"version\":\"0.3.0\",\"x\":\""))
      return;
    do x.pause(100ms);
    while (x.send_chunk("a"));
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check_error(source(c)), "error decoding response body");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
}

TEST_F(Check, RefusesAnUntrustedCertificate) {
  auto c = config();
  c.extra_ca_file.clear();
  EXPECT_EQ(check_error(source(c)), "error sending request for url (" + c.endpoint + ")");
  EXPECT_EQ(checks.load(), 0);
}

TEST(UpdaterSetUp, UsesTheBuildsEndpointAndTheEntrysSettings) {
  // The client set-up leaves a request's own total limit alone (a download has none).
  EXPECT_EQ(zorvik::update::configure_update_client(net::HttpTimeouts{1ms, 2ms, 3ms}).total, 3ms);
  EXPECT_FALSE(zorvik::update::configure_update_client(net::HttpTimeouts{}).total.has_value());
  const auto config = zorvik::update::http_source_config("the entry's key");
  EXPECT_EQ(config.endpoint, std::string(build_settings::BASE_URL) +
                                 "/api/desktop/update/windows-x86_64?channel=stable");
  EXPECT_EQ(config.public_key, "the entry's key");
  EXPECT_EQ(config.extra_ca_file, build_settings::DEV_TRUST_CERT);
}

TEST(UpdaterSetUp, FailsWithItsTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "更新地址不合法：RelativeUrlWithoutBase"},
      {"/api/desktop/update/windows-x86_64?channel=stable",
       "更新地址不合法：RelativeUrlWithoutBase"},
      {"https://:1/x", "更新地址不合法：EmptyHost"},
      {"http://127.0.0.1/api",
       "更新器初始化失败：The configured updater endpoint must use a secure protocol like "
       "`https`."},
  };
  for (const auto& [endpoint, message] : cases) {
    HttpSourceConfig config;
    config.endpoint = endpoint;
    auto built = zorvik::update::build_http_source(config);
    ASSERT_FALSE(built.ok()) << endpoint;
    EXPECT_EQ(built.error(), message);
  }
  // A key that cannot be decoded does not fail the build: it is told at verification.
  HttpSourceConfig config;
  config.endpoint = "https://127.0.0.1/api";
  config.public_key = "!";
  EXPECT_TRUE(zorvik::update::build_http_source(config).ok());
}

// --- the package download ---------------------------------------------------

class Download : public UpdateService {
 protected:
  OfferedUpdate offer(const std::string& url, std::string version = "0.3.0") {
    OfferedUpdate o;
    o.version = std::move(version);
    o.current_version = "0.2.10";
    auto parsed = net::parse_url(url);
    EXPECT_TRUE(parsed.ok()) << url;
    if (parsed.ok()) o.download_url = std::move(parsed).value();
    o.signature = signature();
    return o;
  }
  zorvik::update::DecodedSignature signature(const test_support::SignOptions& options = {}) {
    return zorvik::update::decode_signature_base64(
        test_support::sign_base64(key, package, options));
  }

  struct Chunk {
    std::uint64_t len;
    std::optional<std::uint64_t> total;
  };

  util::Result<zorvik::update::PackageBytes> fetch(const std::shared_ptr<const UpdateSource>& s,
                                                   const OfferedUpdate& o) {
    chunks.clear();
    reported_chunks = 0;
    return s->download(
        o,
        [this](std::uint64_t len, std::optional<std::uint64_t> total) {
          chunks.push_back({len, total});
          ++reported_chunks;
        },
        util::start_thread);
  }
  util::Result<zorvik::update::PackageBytes> fetch(const OfferedUpdate& o) {
    return fetch(source(), o);
  }
  std::string fetch_error(const OfferedUpdate& o) {
    auto r = fetch(o);
    EXPECT_FALSE(r.ok());
    return r.ok() ? "" : r.error();
  }
  bool holds_package(const util::Result<zorvik::update::PackageBytes>& bytes) const {
    return bytes.ok() && **bytes == std::span<const std::uint8_t>(package);
  }

  // Serves `package` in `pieces` writes, with or without length. Each piece goes
  // out once the download has reported the one before (so that each arrives as a
  // chunk of its own), and then after `pause`.
  void serve_in_pieces(const std::string& path, int pieces, bool with_length,
                       std::chrono::milliseconds pause = 0ms) {
    server.on(path, [=, this](HttpsExchange& x) {
      const std::size_t piece = package.size() / static_cast<std::size_t>(pieces);
      const bool started = with_length ? x.send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                std::to_string(package.size()) + "\r\n\r\n")
                                       : x.start_chunked();
      for (std::size_t offset = 0; started && offset < package.size(); offset += piece) {
        test_support::poll_until([&] { return reported_chunks >= offset / piece; });
        if (offset > 0) x.pause(pause);
        const std::string_view bytes(reinterpret_cast<const char*>(package.data()) + offset,
                                     std::min(piece, package.size() - offset));
        if (!(with_length ? x.send(bytes) : x.send_chunk(bytes))) return;
      }
      if (!with_length) x.end_chunks();
    });
  }

  std::vector<Chunk> chunks;
  std::atomic<std::size_t> reported_chunks{0};  // read by the server's threads
};

TEST_F(Download, ReportsEveryChunkAndHoldsOneVerifiedCopy) {
  package.resize(4000);
  for (bool with_length : {true, false}) {
    const std::string path = with_length ? "/sized" : "/chunked";
    serve_in_pieces(path, 4, with_length);
    auto bytes = fetch(offer(server.url(path)));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_TRUE(holds_package(bytes));
    ASSERT_EQ(chunks.size(), 4u) << path;
    for (const auto& c : chunks) {
      EXPECT_EQ(c.len, 1000u);
      EXPECT_EQ(c.total, with_length ? std::optional<std::uint64_t>(4000) : std::nullopt);
    }
  }
}

// Large enough for the buffer's pages to be faulted in ahead of the writes over
// several windows, for the hash to run behind them in several steps, and for the
// buffer to grow, and move, several times while both are under way.
TEST_F(Download, HoldsAndVerifiesALargePackageWhetherOrNotItsLengthIsKnown) {
  package.resize(std::size_t{24} << 20);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (auto& byte : package) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x >> 32);
  }
  serve_in_pieces("/big-sized", 96, true);
  serve_in_pieces("/big-chunked", 96, false);
  for (const char* path : {"/big-sized", "/big-chunked"}) {
    for (bool prehashed : {true, false}) {
      auto o = offer(server.url(path));
      test_support::SignOptions options;
      options.prehashed = prehashed;
      o.signature = signature(options);
      auto bytes = fetch(o);
      ASSERT_TRUE(bytes.ok()) << path << " prehashed=" << prehashed << ": " << bytes.error();
      EXPECT_TRUE(holds_package(bytes)) << path << " prehashed=" << prehashed;
      std::uint64_t received = 0;
      for (const auto& c : chunks) received += c.len;
      EXPECT_EQ(received, package.size()) << path;
    }
  }
}

TEST_F(Download, SendsOctetStreamAccept) {
  auto bytes = fetch(offer(server.url("/pkg")));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const auto requests = server.requests_to("/pkg");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
  EXPECT_EQ(requests[0].header("User-Agent"), "zorvik-updater/1.0.0");
  std::uint64_t sum = 0;
  for (const auto& c : chunks) sum += c.len;
  EXPECT_EQ(sum, package.size());
}

TEST_F(Download, FailsOnStatusWithoutReadingTheBody) {
  // A redirect status without a Location is a final answer like any other: its
  // body is no package.
  const std::vector<std::pair<int, std::string>> cases = {
      {404, "404 Not Found"},
      {599, "599 <unknown status code>"},
      {300, "300 Multiple Choices"},
      {302, "302 Found"},
  };
  for (const auto& [status, text] : cases) {
    const std::string path = "/status/" + std::to_string(status);
    server.on(path, [status = status](HttpsExchange& x) {
      x.respond(status, "a body that is not the package", "text/plain");
    });
    EXPECT_EQ(fetch_error(offer(server.url(path))),
              "`Download request failed with status: " + text + "`");
    EXPECT_TRUE(chunks.empty()) << status;
  }
}

TEST_F(Download, FailsOnBrokenOrStalledBodies) {
  server.on("/drop", [this](HttpsExchange& x) {
    // Hangs up after the first piece.
    x.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n" +
           package_text().substr(0, 1000));
  });
  EXPECT_EQ(fetch_error(offer(server.url("/drop"))), "error decoding response body");
  EXPECT_FALSE(chunks.empty());

  auto c = config();
  c.configure_client = [](net::HttpTimeouts t) {
    t.read = 400ms;
    return t;
  };
  serve_in_pieces("/stall", 2, true, test_support::HANG_LIMIT);
  auto stalled = fetch(source(c), offer(server.url("/stall")));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), "error decoding response body");

  // Pieces that keep coming inside the read limit are read to the end, past any
  // total limit a check would have.
  c.request_timeout = 100ms;
  c.configure_client = [](net::HttpTimeouts t) {
    t.read = test_support::HANG_LIMIT;
    return t;
  };
  serve_in_pieces("/steady", 5, false, 150ms);
  const auto started = std::chrono::steady_clock::now();
  auto steady = fetch(source(c), offer(server.url("/steady")));
  ASSERT_TRUE(steady.ok()) << steady.error();
  EXPECT_TRUE(holds_package(steady));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
}

TEST_F(Download, RefusesBadAddressesWithoutCredentialsInTexts) {
  EXPECT_EQ(fetch_error(offer("ftp://user:pw@127.0.0.1/x")),
            "builder error for url (ftp://127.0.0.1/x)");
  EXPECT_EQ(fetch_error(offer("https://user:secret@127.0.0.1:1/pkg")),
            "error sending request for url (https://127.0.0.1:1/pkg)");
  server.on("/to-ftp", [](HttpsExchange& x) {
    x.respond(302, {}, "text/plain", {{"Location", "ftp://127.0.0.1/pkg"}});
  });
  const auto text = fetch_error(offer(server.url("/to-ftp")));
  EXPECT_EQ(text.rfind("error following redirect for url (", 0), 0u) << text;
  // Credentials in the address are sent as Basic authorization.
  server.on("/auth", [](HttpsExchange& x) {
    x.respond(x.request().header("Authorization") == "Basic dXNlcjpzZWNyZXQ=" ? 200 : 401);
  });
  EXPECT_EQ(fetch_error(
                offer("https://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/auth")),
            "The signature verification failed");
}

TEST_F(Download, AnUnreadableRedirectTargetFailsAsARedirect) {
  const std::vector<std::string> targets = {"http://[::1", "https://127.0.0.1:99999/pkg",
                                            "http://a b/pkg", "http://:80/pkg"};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string from = "/moved/" + std::to_string(i);
    server.on(from, [target = targets[i]](HttpsExchange& x) {
      x.respond(302, {}, "text/plain", {{"Location", target}});
    });
    EXPECT_EQ(fetch_error(offer(server.url(from))),
              "error following redirect for url (" + server.url(from) + ")")
        << targets[i];
    EXPECT_TRUE(chunks.empty()) << targets[i];
  }
}

TEST_F(Download, OnlyAPlainDecimalContentLengthFramesTheBody) {
  package.assign(1000, 'p');
  struct Case {
    std::string value;
    bool accepted;
  };
  // A value that is no plain decimal number would make the transport cut the body
  // at its leading digits, so the whole answer is refused instead.
  const std::vector<Case> cases = {
      {"1000", true},
      {"+1000", true},
      {"01000", true},
      {"1e3", false},
      {"1000abc", false},
      {"0x3e8", false},
      {"1000, 1000", false},
      {"1\t000", false},
      {"-1", false},
      {"abc", false},
      {"18446744073709551616", false},
  };
  for (const auto& c : cases) {
    server.on("/framed", [&](HttpsExchange& x) {
      x.send("HTTP/1.1 200 OK\r\nContent-Length: " + c.value + "\r\nConnection: close\r\n\r\n" +
             package_text());
    });
    const auto url = server.url("/framed");
    auto bytes = fetch(offer(url));
    if (c.accepted) {
      ASSERT_TRUE(bytes.ok()) << c.value << ": " << bytes.error();
      EXPECT_TRUE(holds_package(bytes));
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(chunks.back().total, std::optional<std::uint64_t>(1000)) << c.value;
    } else {
      ASSERT_FALSE(bytes.ok()) << c.value;
      EXPECT_EQ(bytes.error(), "error sending request for url (" + url + ")") << c.value;
      EXPECT_TRUE(chunks.empty()) << c.value;
    }
  }
}

TEST_F(Download, VerifiesTheBytesItHolds) {
  auto o = offer(server.url("/pkg"));
  o.signature = zorvik::update::decode_signature_base64(
      test_support::sign_base64(test_support::TestKey::generate(), package));
  EXPECT_EQ(fetch_error(o), "The signature was created with a different key than the one provided");
  o = offer(server.url("/pkg"));
  package[10] ^= 1;  // the server now serves other bytes than were signed
  EXPECT_EQ(fetch_error(o), "The signature verification failed");
}

TEST_F(Download, AKeyOrSignatureThatCannotBeDecodedIsToldOnlyOnceThePackageIsHeld) {
  struct Case {
    std::string name;
    std::string key;        // "" = the right one
    std::string signature;  // "" = a good one
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"key", "!", "", "Invalid symbol 33, offset 0."},
      {"signature", "", "!", "Invalid symbol 33, offset 0."},
      {"key first", "AAAA", "!", "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    if (!c.key.empty()) cfg.public_key = c.key;
    auto o = offer(server.url("/pkg"));
    if (!c.signature.empty()) o.signature = zorvik::update::decode_signature_base64(c.signature);
    const auto before = server.requests_to("/pkg").size();
    auto bytes = fetch(source(cfg), o);
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes.error(), c.expected) << c.name;
    EXPECT_EQ(server.requests_to("/pkg").size(), before + 1) << c.name;
    EXPECT_FALSE(chunks.empty()) << c.name;
  }
}

}  // namespace
