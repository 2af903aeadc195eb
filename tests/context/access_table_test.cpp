#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "context/acl_authority.h"
#include "context/capability.h"
#include "context/permission_manifests.h"
#include "context/service_hosts.h"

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

std::vector<std::string> expected_keys() {
  std::vector<std::string> keys = {"desktop_update", "open_data_sync"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> families = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", std::string(PLATFORM_VERSION_COMMAND), "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  for (const auto& [family, commands] : families) {
    for (const auto& command : commands) keys.push_back("plugin:" + family + "|" + command);
  }
  return keys;
}

TEST(AllowedCommands, HoldsTheNinetyFourKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : authority().allowed_commands()) keys.push_back(key);
  ASSERT_EQ(keys.size(), 94u);
  EXPECT_EQ(keys, expected_keys());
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
  EXPECT_TRUE(authority().command_scopes().empty());
  EXPECT_TRUE(authority().global_scopes().empty());
  EXPECT_TRUE(authority().has_app_manifest());
}

struct PageCall {
  std::string window;
  std::string url;
  std::string command;
  std::optional<std::size_t> grant;  // nullopt: refused
};

std::optional<std::size_t> check(const PageCall& call, bool local = false) {
  const platform::CallOrigin origin{local, call.url};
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

TEST(AccessCheck, LocalPagesMatchOnlyTheLocalGrant) {
  const std::vector<PageCall> calls = {
      {"main", "http://app.localhost/", "desktop_update", 0},
      {"sync", "", "open_data_sync", 0},
      // A local page is never matched by a remote grant, whatever address it reports.
      {"main", BASE_URL + "/workspace", "plugin:event|unlisten", 0},
      {"other", "http://app.localhost/", "desktop_update", std::nullopt},
      {"main", "http://app.localhost/", "plugin:window|close", std::nullopt},
      {"main", "http://app.localhost/", "plugin:updater|check", std::nullopt},
  };
  for (const PageCall& call : calls) {
    EXPECT_EQ(check(call, true), call.grant)
        << call.window << " | " << call.url << " | " << call.command;
  }
}

TEST(AccessCheck, OnlyTheWindowLabelCountsWhenNoWebviewPatternIsGranted) {
  const platform::CallOrigin origin{false, BASE_URL + "/workspace"};
  const auto grants = [&](std::string_view webview, std::string_view window) {
    return authority().matching_grants(
        platform::AccessRequest{"open_data_sync", webview, window, origin});
  };
  EXPECT_EQ(grants("anything", "main"), std::vector<std::size_t>{3});
  EXPECT_TRUE(grants("main", "other").empty());
}

TEST(AccessCheck, ConcurrentChecksAgree) {
  // The bridge may check calls from several threads at once; the authority is read-only.
  const platform::CallOrigin page{false, "https://creator.douyin.com/creator-micro/home"};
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
  struct Case {
    std::string what;
    Capability capability;
    std::string in_error;
  };
  std::vector<Case> cases;
  const auto with = [](auto change) {
    Capability c = app_capability();
    change(c);
    return c;
  };
  cases.push_back({"unknown manifest",
                   with([](Capability& c) { c.permissions.push_back("core:nope:default"); }),
                   "core:nope"});
  cases.push_back({"unknown permission",
                   with([](Capability& c) { c.permissions.push_back("allow-nothing"); }),
                   "allow-nothing"});
  cases.push_back({"unknown set",
                   with([](Capability& c) { c.permissions.push_back("core:window:extra"); }),
                   "extra"});
  cases.push_back({"bad URL pattern",
                   with([](Capability& c) { c.remote_url_patterns.push_back("https://"); }),
                   "https://"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto resolved = resolve_capability(manifests, c.capability);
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
  const platform::CallOrigin page{false, BASE_URL + "/workspace"};
  EXPECT_TRUE(denying.matching_grants({"desktop_update", "main", "main", page}).empty());
  EXPECT_TRUE(denying.matching_grants({"desktop_update", "other", "other", page}).empty());
  EXPECT_EQ(denying.matching_grants({"open_data_sync", "main", "main", page}),
            std::vector<std::size_t>{3});
}

}  // namespace
}  // namespace zorvik::context
