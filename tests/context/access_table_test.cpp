#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "context/acl_authority.h"
#include "context/capability.h"
#include "context/permission_manifests.h"
#include "context/service_hosts.h"
#include "platform/origin.h"
#include "support/files.h"
#include "util/join.h"

namespace zorvik::context {
namespace {

const std::string BASE_URL = build_settings::BASE_URL;
const std::string BASE_HOST = BASE_URL.substr(std::string("https://").size());  // host[:port]
const std::string APEX = std::string(SERVICE_APEX_HOST);

const AclAuthority& authority() {
  static const AclAuthority instance = [] {
    ManifestMap manifests = build_permission_manifests();
    auto resolved = resolve_capability(manifests, app_capability());
    if (!resolved) throw std::runtime_error(resolved.error());
    return AclAuthority(std::move(manifests), std::move(resolved->allowed),
                        std::move(resolved->denied));
  }();
  return instance;
}

std::string label_sources(const std::vector<net::LabelGlob>& globs) {
  std::vector<std::string> sources;
  for (const net::LabelGlob& glob : globs) sources.emplace_back(glob.source());
  return util::join(sources, ",");
}

template <typename T>
std::string optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value).dump() : "-";
}

void write_set(std::ostringstream& out, std::string_view what, const AclPermissionSet& set) {
  out << "  " << what << ' ' << set.identifier << " \"" << set.description << "\" "
      << util::join(set.members, ",") << '\n';
}

void write_commands(std::ostringstream& out, std::string_view what, const CommandTable& table) {
  for (const auto& [key, grants] : table) {
    out << what << ' ' << key << '\n';
    for (const AclGrant& grant : grants) {
      const auto* remote = std::get_if<RemoteOrigin>(&grant.origin);
      out << "  " << (remote ? remote->pattern_text : "local")
          << " windows=" << label_sources(grant.window_labels)
          << " webviews=" << label_sources(grant.webview_labels)
          << " scope=" << optional_json(grant.scope_key) << '\n';
    }
  }
}

// Everything the authority holds, one line per permission, set and grant, with the
// build's own service address and apex host as placeholders.
std::string table_text() {
  std::ostringstream out;
  for (const auto& [key, manifest] : authority().manifests()) {
    out << "manifest " << key << " schema=" << optional_json(manifest.global_scope_schema) << '\n';
    if (manifest.default_set) write_set(out, "default", *manifest.default_set);
    for (const auto& [id, set] : manifest.permission_sets) write_set(out, "set " + id, set);
    for (const auto& [id, permission] : manifest.permissions) {
      out << "  permission " << id
          << (id == permission.identifier ? "" : " as " + permission.identifier)
          << " allow=" << util::join(permission.allowed_commands, ",")
          << " deny=" << util::join(permission.denied_commands, ",")
          << " description=" << optional_json(permission.description)
          << " scope_allow=" << optional_json(permission.scope_allow)
          << " scope_deny=" << optional_json(permission.scope_deny)
          << " platforms=" << optional_json(permission.platforms)
          << " version=" << optional_json(permission.version) << '\n';
    }
  }
  write_commands(out, "allowed", authority().allowed_commands());
  write_commands(out, "denied", authority().denied_commands());
  std::string text = out.str();
  for (const auto& [value, placeholder] :
       {std::pair{BASE_URL, std::string("{BASE_URL}")}, std::pair{APEX, std::string("{APEX}")}}) {
    for (auto at = text.find(value); at != std::string::npos;
         at = text.find(value, at + placeholder.size()))
      text.replace(at, value.size(), placeholder);
  }
  return text;
}

// The table is part of what pages see: any change to it, however small, shows here.
TEST(AllowedCommands, TheWholeTableIsExactlyTheCheckedInText) {
  const char* data = std::getenv("ZORVIK_TEST_DATA");
  ASSERT_NE(data, nullptr) << "set ZORVIK_TEST_DATA to the project's tests/data folder";
  const std::filesystem::path expected_path =
      std::filesystem::path(data) / "context" / "access_table.txt";
  const std::string expected = test_support::read_file(expected_path);
  ASSERT_FALSE(expected.empty()) << expected_path;
  const std::string actual = table_text();
  if (actual == expected) return;
  const char* build = std::getenv("ZORVIK_BINARY_DIR");
  const std::filesystem::path actual_path =
      std::filesystem::path(build ? build : ".") / "access_table.actual.txt";
  test_support::write_file(actual_path, actual);
  const auto [differs, _] =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto line_start = expected.rfind('\n', differs - expected.begin());
  ADD_FAILURE() << "the table differs from " << expected_path << " (written: " << actual_path
                << ") from the line: "
                << expected.substr(line_start == std::string::npos ? 0 : line_start + 1, 160);
}

TEST(AllowedCommands, HoldsTheNinetyFourKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : authority().allowed_commands()) keys.push_back(key);
  ASSERT_EQ(keys.size(), 94u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "desktop_update");
  EXPECT_EQ(keys.back(), "plugin:window|title");
  for (const auto& key : keys) EXPECT_NE(key.rfind("plugin:updater|", 0), 0u) << key;
}

TEST(AllowedCommands, EveryKeyHasTheSameSevenGrantsInOrder) {
  const std::vector<std::string> patterns = {"https://" + APEX + "/*",
                                             "https://www." + APEX + "/*",
                                             BASE_URL + "/*",
                                             "https://creator.douyin.com/*",
                                             "https://pro.xiaohongshu.com/*",
                                             "https://mp.weixin.qq.com/*"};
  EXPECT_EQ(capability_remote_url_patterns(), patterns);
  std::set<const net::UrlPattern*> compiled;
  for (const auto& [key, grants] : authority().allowed_commands()) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 7u);
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grants[0].origin));
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const AclGrant& grant = grants[i];
      ASSERT_EQ(grant.window_labels.size(), 2u);
      EXPECT_EQ(grant.window_labels[0].source(), "main");
      EXPECT_EQ(grant.window_labels[1].source(), "sync");
      EXPECT_TRUE(grant.webview_labels.empty());
      EXPECT_FALSE(grant.scope_key.has_value());
      if (i == 0) continue;
      const auto* remote = std::get_if<RemoteOrigin>(&grant.origin);
      ASSERT_NE(remote, nullptr);
      EXPECT_EQ(remote->pattern_text, patterns[i - 1]);
      EXPECT_EQ(remote->pattern->source(), patterns[i - 1]);
      compiled.insert(remote->pattern.get());
    }
  }
  // Each grant compiled its own pattern once, at start-up.
  EXPECT_EQ(compiled.size(), 564u);
  EXPECT_TRUE(authority().denied_commands().empty());
}

struct PageCall {
  std::string window;
  std::string url;
  std::string command;
  std::optional<std::size_t> grant;  // nullopt: refused
};

std::optional<std::size_t> check(const PageCall& call) {
  const platform::CallOrigin origin = platform::read_origin(call.url);
  const platform::AccessRequest request{call.command, call.window, call.window, origin};
  const auto grants = authority().matching_grants(request);
  if (grants.empty()) return std::nullopt;
  // With six distinct hosts, a passing call keeps exactly one grant.
  EXPECT_EQ(grants.size(), 1u) << call.url;
  return grants.front();
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string percent_encode_dots(const std::string& host) {
  std::string out;
  for (char c : host) out += c == '.' ? std::string("%2E") : std::string(1, c);
  return out;
}

std::string base_without_port() { return BASE_HOST.substr(0, BASE_HOST.rfind(':')); }

TEST(AccessCheck, RemotePagesAreAdmittedOnlyFromTheSixHttpsOrigins) {
  constexpr std::size_t APEX_GRANT = 1, WWW_GRANT = 2, BASE_GRANT = 3, DOUYIN_GRANT = 4,
                        XHS_GRANT = 5, GZH_GRANT = 6;
  const std::string base_other_port = BASE_HOST.find(':') != std::string::npos
                                          ? "https://" + base_without_port() + "/"
                                          : BASE_URL + ":8443/";
  const std::vector<PageCall> calls = {
      // admitted, each by the grant of its own host
      {"main", BASE_URL + "/workspace", "open_data_sync", BASE_GRANT},
      {"sync", BASE_URL + "/workspace#sync=%7B%7D", "open_data_sync", BASE_GRANT},
      {"sync", "https://creator.douyin.com/creator-micro/home", "open_data_sync", DOUYIN_GRANT},
      {"main", "https://mp.weixin.qq.com/", "desktop_update", GZH_GRANT},
      {"sync", "https://pro.xiaohongshu.com/data?x=1#top", "desktop_update", XHS_GRANT},
      {"main", "https://" + APEX + "/", "plugin:event|listen", APEX_GRANT},
      {"main", "https://www." + APEX + "/a/b?c=d#e", "plugin:window|title", WWW_GRANT},
      {"main", "https://" + APEX, "plugin:app|version", APEX_GRANT},
      // user information does not change the host
      {"main", "https://evil@" + APEX + "/", "open_data_sync", APEX_GRANT},
      {"main", "https://user:pass@creator.douyin.com/", "open_data_sync", DOUYIN_GRANT},
      // what the URL parser normalises
      {"main", "https://" + upper(APEX) + "/", "open_data_sync", APEX_GRANT},
      {"main", "https://" + APEX + ":443/", "open_data_sync", APEX_GRANT},
      {"main", "https:\\\\" + APEX + "\\workspace", "open_data_sync", APEX_GRANT},
      {"main", "HTTPS://mp.weixin.qq.com/", "open_data_sync", GZH_GRANT},
      {"main", "https://" + percent_encode_dots(APEX) + "/", "open_data_sync", APEX_GRANT},
      // refused: another scheme, host or port
      {"main", "http://" + BASE_HOST + "/workspace", "open_data_sync", std::nullopt},
      {"main", "http://" + APEX + "/", "open_data_sync", std::nullopt},
      {"main", "wss://" + APEX + "/", "open_data_sync", std::nullopt},
      {"main", "https://" + APEX + "@evil.example/", "open_data_sync", std::nullopt},
      {"main", "https://evil.example\\@" + APEX + "/", "open_data_sync", std::nullopt},
      {"main", "https://api." + APEX + "/", "open_data_sync", std::nullopt},
      {"main", "https://evil" + APEX + "/", "open_data_sync", std::nullopt},
      {"main", "https://" + APEX + ".evil.example/", "open_data_sync", std::nullopt},
      {"main", "https://" + APEX + "%2F.evil.example/", "open_data_sync", std::nullopt},
      {"main", "https://" + APEX + "./", "open_data_sync", std::nullopt},
      {"main", "https://" + APEX + ":8443/", "open_data_sync", std::nullopt},
      {"main", base_other_port, "open_data_sync", std::nullopt},
      {"main", "https://douyin.com/", "open_data_sync", std::nullopt},
      {"main", "https://xiaohongshu.com/", "open_data_sync", std::nullopt},
      {"main", "https://evil.example/?u=https://" + APEX + "/", "open_data_sync", std::nullopt},
      {"main", "file:///" + APEX + "/", "open_data_sync", std::nullopt},
      // refused: an address that does not parse
      {"main", "", "open_data_sync", std::nullopt},
      {"main", "/workspace", "open_data_sync", std::nullopt},
      {"main", "https://", "open_data_sync", std::nullopt},
      // refused: another window, also one differing only in case
      {"Main", BASE_URL + "/workspace", "open_data_sync", std::nullopt},
      {"SYNC", "https://creator.douyin.com/", "open_data_sync", std::nullopt},
      {"other", BASE_URL + "/workspace", "open_data_sync", std::nullopt},
      {"main ", BASE_URL + "/workspace", "open_data_sync", std::nullopt},
      {"", BASE_URL + "/workspace", "open_data_sync", std::nullopt},
      // refused: a key outside the table
      {"main", BASE_URL + "/", "plugin:window|close", std::nullopt},
      {"main", BASE_URL + "/", "plugin:updater|check", std::nullopt},
      {"main", BASE_URL + "/", "plugin:app|exit", std::nullopt},
      {"main", BASE_URL + "/", "plugin:webview|print", std::nullopt},
      {"main", BASE_URL + "/", "Open_data_sync", std::nullopt},
      {"main", BASE_URL + "/", "open-data-sync", std::nullopt},
      {"main", BASE_URL + "/", "open_data_sync ", std::nullopt},
      {"main", BASE_URL + "/", "plugin:window|title ", std::nullopt},
      {"main", BASE_URL + "/", "window|title", std::nullopt},
      {"main", BASE_URL + "/", "", std::nullopt},
  };
  for (const PageCall& call : calls) {
    EXPECT_EQ(check(call), call.grant) << call.window << " | " << call.url << " | " << call.command;
  }
}

// The client serves no page itself: the local grant stays in the table but admits
// nobody, also a page on the application's host.
TEST(AccessCheck, TheLocalGrantMatchesNoPage) {
  for (const char* url : {"http://app.localhost/", "https://app.localhost/index.html",
                          "app://localhost/", "about:blank", ""}) {
    for (const char* command : {"desktop_update", "open_data_sync", "plugin:event|listen"})
      EXPECT_EQ(check({"main", url, command, std::nullopt}), std::nullopt) << url << " " << command;
  }
}

TEST(AccessCheck, OnlyTheWindowLabelCountsWhenNoWebviewPatternIsGranted) {
  const platform::CallOrigin origin = platform::read_origin(BASE_URL + "/workspace");
  const auto grants = [&](std::string_view webview, std::string_view window) {
    return authority().matching_grants(
        platform::AccessRequest{"open_data_sync", webview, window, origin});
  };
  EXPECT_EQ(grants("anything", "main"), std::vector<std::size_t>{3});
  EXPECT_TRUE(grants("main", "other").empty());
}

TEST(AccessCheck, ConcurrentChecksAgree) {
  // The bridge may check calls from several threads at once; the authority is read-only.
  const platform::CallOrigin page =
      platform::read_origin("https://creator.douyin.com/creator-micro/home");
  std::vector<std::thread> threads;
  std::vector<int> admitted(4, 0);
  for (std::size_t t = 0; t < admitted.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        admitted[t] += authority().matching_grants({"open_data_sync", "sync", "sync", page}) ==
                       std::vector<std::size_t>{4};
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted, std::vector<int>(4, 200));
}

TEST(Capability, BrokenTablesAreErrorsNotRefusals) {
  const ManifestMap manifests = build_permission_manifests();
  const struct {
    const char* what;
    const char* permission;  // granted in addition, or nothing
    const char* pattern;     // a remote pattern in addition, or nothing
    const char* in_error;
  } cases[] = {
      {"unknown manifest", "core:nope:default", nullptr, "core:nope"},
      {"unknown permission", "allow-nothing", nullptr, "allow-nothing"},
      {"unknown set", "core:window:extra", nullptr, "extra"},
      {"bad URL pattern", nullptr, "https://", "https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Capability capability = app_capability();
    if (c.permission) capability.permissions.emplace_back(c.permission);
    if (c.pattern) capability.remote_url_patterns.emplace_back(c.pattern);
    auto resolved = resolve_capability(manifests, capability);
    ASSERT_FALSE(resolved.ok());
    EXPECT_NE(resolved.error().find(c.in_error), std::string::npos) << resolved.error();
  }
}

TEST(Capability, SetsThatReferToEachOtherAreAnErrorNotARunaway) {
  ManifestMap manifests = build_permission_manifests();
  manifests.at("core:event").default_set->members.push_back("core:default");
  const auto resolved = resolve_capability(manifests, app_capability());
  ASSERT_FALSE(resolved.ok());
  EXPECT_NE(resolved.error().find("too deep"), std::string::npos) << resolved.error();
}

TEST(Capability, AGrantedDenyPermissionRefusesWhateverTheWindow) {
  Capability capability = app_capability();
  capability.permissions.push_back("deny-desktop-update");
  ManifestMap manifests = build_permission_manifests();
  auto resolved = resolve_capability(manifests, capability);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  ASSERT_EQ(resolved->denied.size(), 1u);
  const AclAuthority denying(std::move(manifests), std::move(resolved->allowed),
                             std::move(resolved->denied));
  const platform::CallOrigin page = platform::read_origin(BASE_URL + "/workspace");
  EXPECT_TRUE(denying.matching_grants({"desktop_update", "main", "main", page}).empty());
  EXPECT_TRUE(denying.matching_grants({"desktop_update", "other", "other", page}).empty());
  EXPECT_EQ(denying.matching_grants({"open_data_sync", "main", "main", page}),
            std::vector<std::size_t>{3});
}

}  // namespace
}  // namespace zorvik::context
