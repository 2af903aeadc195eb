#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "context/permission_manifests.h"

namespace zorvik::context {
namespace {

const ManifestMap& manifests() {
  static const ManifestMap map = build_permission_manifests();
  return map;
}

struct ManifestShape {
  std::string key;
  std::size_t commands;
  std::size_t default_members;  // 0 with has_default false: no set at all
  bool has_default;
};

const std::vector<ManifestShape> SHAPES = {
    {"__app-acl__", 2, 0, false},  {"core", 0, 9, true},           {"core:app", 16, 8, true},
    {"core:event", 4, 4, true},    {"core:image", 5, 5, true},     {"core:menu", 22, 22, true},
    {"core:path", 8, 8, true},     {"core:resources", 1, 1, true}, {"core:tray", 12, 12, true},
    {"core:webview", 18, 4, true}, {"core:window", 79, 28, true},  {"updater", 4, 4, true},
};

TEST(PermissionManifests, TwelveManifestsWithTheirSizesInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests()) keys.push_back(key);
  std::vector<std::string> expected;
  for (const auto& shape : SHAPES) expected.push_back(shape.key);
  ASSERT_EQ(keys, expected);

  std::size_t permissions = 0;
  std::size_t sets = 0;
  std::size_t members = 0;
  for (const auto& shape : SHAPES) {
    SCOPED_TRACE(shape.key);
    const AclManifest& manifest = manifests().at(shape.key);
    EXPECT_EQ(manifest.permissions.size(), 2 * shape.commands);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    ASSERT_EQ(manifest.default_set.has_value(), shape.has_default);
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->members.size(), shape.default_members);
      ++sets;
      members += manifest.default_set->members.size();
    }
    permissions += manifest.permissions.size();
  }
  EXPECT_EQ(permissions, 342u);
  EXPECT_EQ(sets, 11u);
  EXPECT_EQ(members, 105u);
}

TEST(PermissionManifests, EveryPermissionFollowsTheAllowDenyRule) {
  std::size_t shortest = 1000;
  std::size_t longest = 0;
  std::string shortest_id;
  std::string longest_id;
  for (const auto& [key, manifest] : manifests()) {
    SCOPED_TRACE(key);
    std::set<std::string> allow_commands;
    std::set<std::string> deny_commands;
    bool seen_deny = false;
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(permission.identifier, id);
      EXPECT_FALSE(permission.description || permission.scope_allow || permission.scope_deny ||
                   permission.platforms || permission.version);
      const bool allow = id.rfind("allow-", 0) == 0;
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0);
      // Every allow- identifier is walked before every deny- identifier.
      if (!allow) seen_deny = true;
      EXPECT_FALSE(allow && seen_deny);
      const auto& named = allow ? permission.allowed_commands : permission.denied_commands;
      const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + permission_suffix(named[0]));
      EXPECT_EQ(named[0].find('-'), std::string::npos);
      (allow ? allow_commands : deny_commands).insert(named[0]);
      if (id.size() < shortest) {
        shortest = id.size();
        shortest_id = id;
      }
      if (id.size() > longest) {
        longest = id.size();
        longest_id = id;
      }
    }
    EXPECT_EQ(allow_commands, deny_commands);
  }
  EXPECT_EQ(shortest_id, "deny-new");
  EXPECT_EQ(shortest, 8u);
  EXPECT_EQ(longest_id, "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(longest, 35u);
}

TEST(PermissionManifests, ProgramManifestHoldsFourPermissionsAndNoDefaultSet) {
  const AclManifest& app = manifests().at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  std::vector<std::string> ids;
  for (const auto& [id, p] : app.permissions) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"allow-desktop-update", "allow-open-data-sync",
                                           "deny-desktop-update", "deny-open-data-sync"}));
  EXPECT_EQ(app.permissions.at("allow-open-data-sync").allowed_commands,
            std::vector<std::string>{"open_data_sync"});
  EXPECT_EQ(app.permissions.at("deny-desktop-update").denied_commands,
            std::vector<std::string>{"desktop_update"});
}

TEST(PermissionManifests, DefaultSetsNameOnlyAllowPermissionsOfTheirOwnManifest) {
  const AclManifest& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));

  // Families whose default set names every allow permission; the rest name some.
  const std::set<std::string> full = {"core:event",     "core:image", "core:menu", "core:path",
                                      "core:resources", "core:tray",  "updater"};
  for (const auto& [key, manifest] : manifests()) {
    if (key == "core" || !manifest.default_set) continue;
    SCOPED_TRACE(key);
    std::set<std::string> members(manifest.default_set->members.begin(),
                                  manifest.default_set->members.end());
    EXPECT_EQ(members.size(), manifest.default_set->members.size()) << "duplicate member";
    std::size_t allows = 0;
    for (const auto& [id, p] : manifest.permissions) allows += id.rfind("allow-", 0) == 0;
    for (const std::string& member : members) {
      EXPECT_EQ(member.rfind("allow-", 0), 0u) << member;
      EXPECT_EQ(manifest.permissions.count(member), 1u) << member;
    }
    EXPECT_EQ(members.size() == allows, full.count(key) == 1);
  }
  const auto in_default = [](const std::string& manifest, const std::string& id) {
    const auto& m = manifests().at(manifest).default_set->members;
    return std::find(m.begin(), m.end(), id) != m.end();
  };
  EXPECT_FALSE(in_default("core:app", "allow-exit"));
  EXPECT_FALSE(in_default("core:webview", "allow-print"));
  EXPECT_FALSE(in_default("core:window", "allow-close"));
  EXPECT_TRUE(in_default("core:app", "allow-" + permission_suffix(PLATFORM_VERSION_COMMAND)));
}

// The members of every default set but "core", in stored order.
TEST(PermissionManifests, DefaultSetsKeepTheirMembersInStoredOrder) {
  const std::string platform_version = "allow-" + permission_suffix(PLATFORM_VERSION_COMMAND);
  const std::map<std::string, std::vector<std::string>> expected = {
      {"core:app",
       {"allow-version", "allow-name", platform_version, "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                       "allow-inner-position",     "allow-outer-position",
                       "allow-inner-size",         "allow-outer-size",
                       "allow-is-fullscreen",      "allow-is-minimized",
                       "allow-is-maximized",       "allow-is-focused",
                       "allow-is-decorated",       "allow-is-resizable",
                       "allow-is-maximizable",     "allow-is-minimizable",
                       "allow-is-closable",        "allow-is-visible",
                       "allow-is-enabled",         "allow-title",
                       "allow-current-monitor",    "allow-primary-monitor",
                       "allow-monitor-from-point", "allow-available-monitors",
                       "allow-cursor-position",    "allow-theme",
                       "allow-is-always-on-top",   "allow-activity-name",
                       "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  std::size_t with_default_set = 0;
  for (const auto& [key, manifest] : manifests()) {
    if (key == "core" || !manifest.default_set) continue;
    ++with_default_set;
    ASSERT_EQ(expected.count(key), 1u) << key;
    EXPECT_EQ(manifest.default_set->members, expected.at(key)) << key;
  }
  EXPECT_EQ(with_default_set, expected.size());
}

// The allow permissions that no default set names, so that no page is granted them.
TEST(PermissionManifests, AllowPermissionsOutsideTheDefaultSetsAreExactlyThese) {
  const std::map<std::string, std::set<std::string>> not_granted = {
      {"core:app",
       {"allow-app-hide", "allow-app-show", "allow-default-window-icon", "allow-exit",
        "allow-fetch-data-store-identifiers", "allow-remove-data-store", "allow-set-app-theme",
        "allow-set-dock-visibility"}},
      {"core:webview",
       {"allow-clear-all-browsing-data", "allow-create-webview", "allow-create-webview-window",
        "allow-print", "allow-reparent", "allow-set-webview-auto-resize",
        "allow-set-webview-background-color", "allow-set-webview-focus",
        "allow-set-webview-position", "allow-set-webview-size", "allow-set-webview-zoom",
        "allow-webview-close", "allow-webview-hide", "allow-webview-show"}},
      {"core:window",
       {"allow-center",
        "allow-close",
        "allow-create",
        "allow-destroy",
        "allow-hide",
        "allow-maximize",
        "allow-minimize",
        "allow-request-user-attention",
        "allow-set-always-on-bottom",
        "allow-set-always-on-top",
        "allow-set-background-color",
        "allow-set-badge-count",
        "allow-set-badge-label",
        "allow-set-closable",
        "allow-set-content-protected",
        "allow-set-cursor-grab",
        "allow-set-cursor-icon",
        "allow-set-cursor-position",
        "allow-set-cursor-visible",
        "allow-set-decorations",
        "allow-set-effects",
        "allow-set-enabled",
        "allow-set-focus",
        "allow-set-focusable",
        "allow-set-fullscreen",
        "allow-set-fullscreen-on-monitor",
        "allow-set-icon",
        "allow-set-ignore-cursor-events",
        "allow-set-max-size",
        "allow-set-maximizable",
        "allow-set-min-size",
        "allow-set-minimizable",
        "allow-set-overlay-icon",
        "allow-set-position",
        "allow-set-progress-bar",
        "allow-set-resizable",
        "allow-set-shadow",
        "allow-set-simple-fullscreen",
        "allow-set-size",
        "allow-set-size-constraints",
        "allow-set-skip-taskbar",
        "allow-set-theme",
        "allow-set-title",
        "allow-set-title-bar-style",
        "allow-set-visible-on-all-workspaces",
        "allow-show",
        "allow-start-dragging",
        "allow-start-resize-dragging",
        "allow-toggle-maximize",
        "allow-unmaximize",
        "allow-unminimize"}},
  };
  for (const auto& [key, manifest] : manifests()) {
    if (key == "core" || !manifest.default_set) continue;
    std::set<std::string> outside;
    for (const auto& [id, permission] : manifest.permissions) {
      if (id.rfind("allow-", 0) == 0) outside.insert(id);
    }
    for (const auto& member : manifest.default_set->members) outside.erase(member);
    const auto it = not_granted.find(key);
    EXPECT_EQ(outside, it == not_granted.end() ? std::set<std::string>{} : it->second) << key;
  }
}

TEST(PermissionManifests, PermissionMapsWalkInByteOrder) {
  const auto& event = manifests().at("core:event").permissions;
  EXPECT_LT(std::distance(event.begin(), event.find("allow-emit")),
            std::distance(event.begin(), event.find("allow-emit-to")));
  std::vector<std::string> tray;
  for (const auto& [id, p] : manifests().at("core:tray").permissions) {
    if (id.rfind("allow-set-icon", 0) == 0) tray.push_back(id);
  }
  EXPECT_EQ(tray, (std::vector<std::string>{"allow-set-icon", "allow-set-icon-as-template",
                                            "allow-set-icon-with-as-template"}));
  // The platform-version command keeps its place between its neighbours.
  const auto& app = manifests().at("core:app").permissions;
  const auto at = [&](const std::string& id) { return std::distance(app.begin(), app.find(id)); };
  const std::string version_id = "allow-" + permission_suffix(PLATFORM_VERSION_COMMAND);
  ASSERT_NE(app.find(version_id), app.end());
  EXPECT_EQ(at(version_id), at("allow-supports-multiple-windows") + 1);
  EXPECT_EQ(at("allow-version"), at(version_id) + 1);
}

TEST(PermissionManifests, CommandKeysTellSameNamedCommandsApart) {
  struct Case {
    const char* manifest;
    const char* command;
    const char* key;
  };
  const Case cases[] = {
      {"__app-acl__", "desktop_update", "desktop_update"},
      {"core:window", "set_title", "plugin:window|set_title"},
      {"core:image", "new", "plugin:image|new"},
      {"core:menu", "new", "plugin:menu|new"},
      {"core:tray", "new", "plugin:tray|new"},
      {"updater", "check", "plugin:updater|check"},
  };
  for (const Case& c : cases) EXPECT_EQ(command_key(c.manifest, c.command), c.key);
  for (const char* family : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(manifests().at(family).permissions.at("allow-new").allowed_commands,
              std::vector<std::string>{"new"});
  }
}

}  // namespace
}  // namespace zorvik::context
