// The update check and the package download against a real HTTPS server on
// 127.0.0.1: answers, redirects, time limits, broken transfers, certificates.

#include "update/source/http_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "build_settings.h"
#include "raw_server.h"
#include "service_fixture.h"
#include "support/wait.h"
#include "util/base64.h"

namespace {

using namespace std::chrono_literals;
using test_support::UpdateService;
using zorvik::update::OfferedUpdate;
using zorvik::update::Updater;

class Check : public UpdateService {
 protected:
  std::string check_error(const Updater& u) {
    auto result = u.check();
    EXPECT_FALSE(result.ok());
    return result.ok() ? "" : result.error();
  }
  std::string check_error() { return check_error(updater()); }
};

TEST_F(Check, SendsTheExpectedRequestAndReadsTheOffer) {
  auto result = updater().check();
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  const OfferedUpdate& offered = **result;
  EXPECT_EQ(offered.version, "0.3.0");
  EXPECT_EQ(offered.current_version, "0.2.10");
  EXPECT_EQ(offered.notes, "新版本");
  ASSERT_TRUE(offered.date.has_value());
  EXPECT_EQ(util::format_date_display(*offered.date), "2025-01-15 8:30:00.0 +08:00:00");
  EXPECT_EQ(offered.download_url.href(), server.url("/pkg"));

  const auto headers = recorded_check_headers();
  ASSERT_EQ(headers.size(), 1u);
  const auto& h = headers[0];
  EXPECT_EQ(h.find("Accept")->second, "application/json");
  EXPECT_EQ(h.find("User-Agent")->second, "zorvik-updater/1.0.0");
  EXPECT_EQ(h.count("Accept-Encoding"), 0u);
  for (const auto& [name, value] : h) {
    EXPECT_TRUE(name == "Accept" || name == "User-Agent" || name == "Host" ||
                name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT")
        << name << ": " << value;
  }
}

TEST_F(Check, TakesEachKindOfAnswer) {
  on_check([](int, const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_content("ignored", "text/plain");
  });
  auto none = updater().check();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  for (int status : {404, 500, 304, 199 + 101 /*300, no Location*/}) {
    on_check(
        [status](int, const httplib::Request&, httplib::Response& res) { res.status = status; });
    EXPECT_EQ(check_error(), "Could not fetch a valid release JSON from the remote") << status;
  }
  for (const char* body : {"", "{", "{\"version\":", "nul", "[1,]"}) {
    on_check([body](int, const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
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
  auto largest = updater().check();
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
    auto result = updater().check();
    ASSERT_TRUE(result.ok()) << version << ": " << result.error();
    ASSERT_EQ(result->has_value(), offered.has_value()) << version;
    if (offered) {
      EXPECT_EQ((*result)->version, *offered);
    }
  }
  answer_manifest(manifest("01.0.0"));
  EXPECT_EQ(check_error(), "invalid leading zero in major version number");

  // The entry is needed even when nothing newer is offered.
  auto stale = manifest("0.2.10");
  stale["platforms"] = {{"linux-x86_64", stale["platforms"]["windows-x86_64"]}};
  answer_manifest(stale);
  EXPECT_EQ(check_error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");
}

TEST_F(Check, FollowsTenRedirectsButNotEleven) {
  server.http().Get(R"(/r/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content(manifest().dump(), "application/json");
    } else {
      res.set_redirect("/r/" + std::to_string(n - 1), 302);
    }
  });
  for (int hops : {1, 10}) {
    auto config = this->config();
    config.endpoint = server.url("/r/" + std::to_string(hops));
    auto u = zorvik::update::build_updater(config);
    ASSERT_TRUE(u.ok());
    auto result = u->check();
    ASSERT_TRUE(result.ok()) << hops << ": " << result.error();
    EXPECT_TRUE(result->has_value());
  }
  auto config = this->config();
  config.endpoint = server.url("/r/11");
  auto u = zorvik::update::build_updater(config);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(check_error(*u), "error following redirect for url (" + server.url("/r/1") + ")");
}

TEST_F(Check, EnforcesTheTimeLimits) {
  // Each case leaves exactly one limit that can end it: the server never answers
  // (until the test ends), or keeps sending well inside the read limit.
  auto config = this->config();
  config.configure_client = [](net::HttpTimeouts t) {
    t.read = 400ms;
    return t;
  };
  auto u = zorvik::update::build_updater(config);
  ASSERT_TRUE(u.ok());

  // No response head within the read limit.
  on_check([this](int, const httplib::Request&, httplib::Response& res) {
    server.pause(test_support::HANG_LIMIT);
    res.set_content(manifest().dump(), "application/json");
  });
  const auto endpoint = config.endpoint;
  EXPECT_EQ(check_error(*u), "error sending request for url (" + endpoint + ")");

  // A body that trickles in without end: only the total limit stops it (the
  // transfer's own clock may round a little under the limit).
  config.configure_client = [](net::HttpTimeouts t) {
    t.read = test_support::HANG_LIMIT;
    return t;
  };
  config.request_timeout = 1500ms;
  auto trickled = zorvik::update::build_updater(config);
  ASSERT_TRUE(trickled.ok());
  on_check([this](int, const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [this](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0)
                                         sink.write("{\"version\":\"0.3.0\",\"x\":\"", 24);
                                       server.pause(100ms);
                                       return sink.write("a", 1);
                                     });
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check_error(*trickled), "error decoding response body");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
}

TEST_F(Check, RefusesAnUntrustedCertificate) {
  auto config = this->config();
  config.extra_ca_file.clear();
  auto u = zorvik::update::build_updater(config);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(check_error(*u), "error sending request for url (" + config.endpoint + ")");
  EXPECT_EQ(checks.load(), 0);
}

TEST(UpdaterSetUp, UsesTheBuildsEndpointAndTheEntrysSettings) {
  // The client set-up leaves a request's own total limit alone (a download has none).
  EXPECT_EQ(zorvik::update::configure_update_client(net::HttpTimeouts{1ms, 2ms, 3ms}).total, 3ms);
  EXPECT_FALSE(zorvik::update::configure_update_client(net::HttpTimeouts{}).total.has_value());
  const auto config =
      zorvik::update::updater_config({"the entry's key", zorvik::update::InstallMode::BasicUi});
  EXPECT_EQ(config.endpoint, std::string(build_settings::BASE_URL) +
                                 "/api/desktop/update/windows-x86_64?channel=stable");
  EXPECT_EQ(config.settings.public_key, "the entry's key");
  EXPECT_EQ(config.settings.install_mode, zorvik::update::InstallMode::BasicUi);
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
    zorvik::update::UpdaterConfig config;
    config.endpoint = endpoint;
    auto u = zorvik::update::build_updater(config);
    ASSERT_FALSE(u.ok()) << endpoint;
    EXPECT_EQ(u.error(), message);
  }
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
    o.signature = test_support::sign_base64(key, package);
    return o;
  }

  struct Chunk {
    std::uint64_t len;
    std::optional<std::uint64_t> total;
  };

  util::Result<zorvik::update::PackageBytes> fetch(const Updater& u, const OfferedUpdate& o) {
    chunks.clear();
    reported_chunks = 0;
    return u.download(o, [this](std::uint64_t len, std::optional<std::uint64_t> total) {
      chunks.push_back({len, total});
      ++reported_chunks;
    });
  }
  util::Result<zorvik::update::PackageBytes> fetch(const OfferedUpdate& o) {
    return fetch(updater(), o);
  }

  std::string fetch_error(const OfferedUpdate& o) {
    auto r = fetch(o);
    EXPECT_FALSE(r.ok());
    return r.ok() ? "" : r.error();
  }

  // Serves `package` in `pieces` writes, with or without length. Each piece goes
  // out once the download has reported the one before (so that each arrives as a
  // chunk of its own), and then after `pause`.
  void serve_in_pieces(const std::string& path, int pieces, bool with_length,
                       std::chrono::milliseconds pause = 0ms) {
    server.http().Get(path, [=, this](const httplib::Request&, httplib::Response& res) {
      const std::size_t piece = package.size() / static_cast<std::size_t>(pieces);
      auto provider = [=, this](size_t offset, httplib::DataSink& sink) {
        test_support::poll_until([&] { return reported_chunks >= offset / piece; });
        if (offset > 0) server.pause(pause);
        const std::size_t n = std::min(piece, package.size() - offset);
        return sink.write(reinterpret_cast<const char*>(package.data()) + offset, n);
      };
      if (with_length) {
        res.set_content_provider(package.size(), "application/octet-stream",
                                 [provider](size_t offset, size_t, httplib::DataSink& sink) {
                                   return provider(offset, sink);
                                 });
      } else {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, provider](size_t offset, httplib::DataSink& sink) {
                                           if (offset >= package.size()) {
                                             sink.done();
                                             return true;
                                           }
                                           return provider(offset, sink);
                                         });
      }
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
    EXPECT_EQ(**bytes, package);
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
  serve_in_pieces("/big-sized", 96, true, 0ms);
  serve_in_pieces("/big-chunked", 96, false, 0ms);
  for (const char* path : {"/big-sized", "/big-chunked"}) {
    for (bool prehashed : {true, false}) {
      auto o = offer(server.url(path));
      test_support::SignOptions options;
      options.prehashed = prehashed;
      o.signature = test_support::sign_base64(key, package, options);
      auto bytes = fetch(o);
      ASSERT_TRUE(bytes.ok()) << path << " prehashed=" << prehashed << ": " << bytes.error();
      EXPECT_TRUE(**bytes == package) << path << " prehashed=" << prehashed;
      std::uint64_t received = 0;
      for (const auto& c : chunks) received += c.len;
      EXPECT_EQ(received, package.size()) << path;
    }
  }
}

TEST_F(Download, SendsOctetStreamAccept) {
  auto bytes = fetch(offer(server.url("/pkg")));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const auto headers = recorded_package_headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].find("Accept")->second, "application/octet-stream");
  EXPECT_EQ(headers[0].count("Accept-Encoding"), 0u);
  std::uint64_t sum = 0;
  for (const auto& c : chunks) sum += c.len;
  EXPECT_EQ(sum, package.size());
}

TEST_F(Download, FailsOnStatusWithoutReadingTheBody) {
  server.http().Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("a body that is not the package", "text/plain");
  });
  // A redirect status without a Location is a final answer like any other: its
  // body is no package.
  const std::vector<std::pair<int, std::string>> cases = {
      {404, "404 Not Found"},
      {599, "599 <unknown status code>"},
      {300, "300 Multiple Choices"},
      {302, "302 Found"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(fetch_error(offer(server.url("/status/" + std::to_string(status)))),
              "`Download request failed with status: " + text + "`");
    EXPECT_TRUE(chunks.empty()) << status;
  }
}

TEST_F(Download, FailsOnBrokenOrStalledBodies) {
  server.http().Get("/drop", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(package.size(), "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // hang up after the first piece
                               return sink.write(reinterpret_cast<const char*>(package.data()),
                                                 1000);
                             });
  });
  EXPECT_EQ(fetch_error(offer(server.url("/drop"))), "error decoding response body");
  EXPECT_FALSE(chunks.empty());

  auto config = this->config();
  config.configure_client = [](net::HttpTimeouts t) {
    t.read = 400ms;
    return t;
  };
  auto quick = zorvik::update::build_updater(config);
  ASSERT_TRUE(quick.ok());
  serve_in_pieces("/stall", 2, true, test_support::HANG_LIMIT);
  auto stalled = fetch(*quick, offer(server.url("/stall")));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), "error decoding response body");

  // Pieces that keep coming inside the read limit are read to the end, past any
  // total limit a check would have.
  config.request_timeout = 100ms;
  config.configure_client = [](net::HttpTimeouts t) {
    t.read = test_support::HANG_LIMIT;
    return t;
  };
  auto patient = zorvik::update::build_updater(config);
  ASSERT_TRUE(patient.ok());
  serve_in_pieces("/steady", 5, false, 150ms);
  const auto started = std::chrono::steady_clock::now();
  auto steady = fetch(*patient, offer(server.url("/steady")));
  ASSERT_TRUE(steady.ok()) << steady.error();
  EXPECT_EQ(**steady, package);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
}

TEST_F(Download, RefusesBadAddressesWithoutCredentialsInTexts) {
  EXPECT_EQ(fetch_error(offer("ftp://user:pw@127.0.0.1/x")),
            "builder error for url (ftp://127.0.0.1/x)");
  EXPECT_EQ(fetch_error(offer("https://user:secret@127.0.0.1:1/pkg")),
            "error sending request for url (https://127.0.0.1:1/pkg)");
  server.http().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/pkg", 302);
  });
  const auto text = fetch_error(offer(server.url("/to-ftp")));
  EXPECT_EQ(text.rfind("error following redirect for url (", 0), 0u) << text;
  // Credentials in the address are sent as Basic authorization.
  server.http().Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.get_header_value("Authorization") == "Basic dXNlcjpzZWNyZXQ=" ? 200 : 401;
  });
  EXPECT_EQ(fetch_error(
                offer("https://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/auth")),
            "The signature verification failed");
}

TEST_F(Download, AnUnreadableRedirectTargetFailsAsARedirect) {
  server.http().Get("/moved", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", req.get_param_value("to"));
  });
  for (const char* target :
       {"http://[::1", "https://127.0.0.1:99999/pkg", "http://a b/pkg", "http://:80/pkg"}) {
    const std::string from = server.url("/moved?to=" + httplib::detail::encode_query_param(target));
    EXPECT_EQ(fetch_error(offer(from)), "error following redirect for url (" + from + ")")
        << target;
    EXPECT_TRUE(chunks.empty()) << target;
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
    test_support::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + c.value +
                                    "\r\nConnection: close\r\n\r\n" +
                                    std::string(package.begin(), package.end()));
    const auto url = raw.url("/pkg");
    auto bytes = fetch(offer(url));
    if (c.accepted) {
      ASSERT_TRUE(bytes.ok()) << c.value << ": " << bytes.error();
      EXPECT_EQ(**bytes, package);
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
  o.signature = test_support::sign_base64(test_support::TestKey::generate(), package);
  EXPECT_EQ(fetch_error(o), "The signature was created with a different key than the one provided");
  o = offer(server.url("/pkg"));
  package[10] ^= 1;  // the server now serves other bytes than were signed
  EXPECT_EQ(fetch_error(o), "The signature verification failed");
}

}  // namespace
