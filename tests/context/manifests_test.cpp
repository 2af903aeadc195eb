/*
 * Checks the table built by build_permission_manifests against figures and identifier lists
 * written out by hand. The tests read one shared map through manifests(), so they may run in any
 * order. SHAPES fixes the keys and sizes, the next tests check how identifiers relate to commands,
 * and the later ones pin the contents and order of the default sets. Short names in the expected
 * tables become full identifiers through allow_ids. A command added to a manifest therefore has to
 * be reflected in SHAPES, in the totals, and in the default or the not-granted list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/permission_manifests.h"

namespace zorvik::context {
namespace {

// The function-local static is built on the first call and lives until the process ends, so
// references into the map stay valid across tests.
const ManifestMap& manifests() {
  static const ManifestMap map = build_permission_manifests();
  return map;
}

// One expected row per manifest. The commands figure is half the expected number of permissions,
// because each command has an allow and a deny permission.
struct ManifestShape {
  std::string key;
  std::size_t commands;
  std::size_t default_members;  // 0 with has_default false: no set at all
  // Kept apart from default_members because a manifest without a set differs from one whose set is
  // empty.
  bool has_default;
};

// The rows must stand in the map's key order, since the first test compares the two sequences
// directly. "__app-acl__" leads because '_' sorts before 'c' in ASCII, and "core" precedes
// "core:app" as its prefix.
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
  // Fatal on purpose: the loop below looks each key up with at(), which throws when the key is
  // absent.
  ASSERT_EQ(keys, expected);

  std::size_t permissions = 0;
  std::size_t sets = 0;
  std::size_t members = 0;
  for (const auto& shape : SHAPES) {
    SCOPED_TRACE(shape.key);
    const AclManifest& manifest = manifests().at(shape.key);
    // For core:window, 79 commands give 158 permissions.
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
  // The commands column of SHAPES adds up to 171, and twice that is 342.
  EXPECT_EQ(permissions, 342u);
  EXPECT_EQ(sets, 11u);
  // The total includes the 9 members of "core", which are names of other default sets and not
  // permissions.
  EXPECT_EQ(members, 105u);
}

// Walks the permissions and derives each identifier again from its single command. The two length
// records at the end serve as a spot check on the whole table.
TEST(PermissionManifests, EveryPermissionFollowsTheAllowDenyRule) {
  // Starts above any real length, so the first identifier replaces it.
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
      // These optional fields must all be absent; a permission here consists of its identifier and
      // one command.
      EXPECT_FALSE(permission.description || permission.scope_allow || permission.scope_deny ||
                   permission.platforms || permission.version);
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      const bool allow = id.rfind("allow-", 0) == 0;
      // Fatal because the code below treats whatever is not allow as deny, and a third prefix
      // would be judged wrongly.
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0);
      // Every allow- identifier is walked before every deny- identifier.
      if (!allow) seen_deny = true;
      // seen_deny starts afresh for each manifest, so the order is checked within one map and not
      // across them.
      EXPECT_FALSE(allow && seen_deny);
      // The prefix decides which list must hold the command; the opposite list has to be empty.
      const auto& named = allow ? permission.allowed_commands : permission.denied_commands;
      const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
      // Must stop here on failure, because named[0] is read below.
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // For example, the command open_data_sync gives "allow-open-data-sync" and
      // "deny-open-data-sync".
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + permission_suffix(named[0]));
      // With no hyphen in a command, a hyphen in the suffix can be traced back to an underscore
      // without doubt.
      EXPECT_EQ(named[0].find('-'), std::string::npos);
      (allow ? allow_commands : deny_commands).insert(named[0]);
      // Strict comparison keeps the first of equal lengths: deny-new in core:image is met before
      // deny-get in core:menu, and both have 8 characters.
      if (id.size() < shortest) {
        shortest = id.size();
        shortest_id = id;
      }
      // Ties matter here too: allow-set-visible-on-all-workspaces in core:window also has 35
      // characters, but core:menu is walked earlier.
      if (id.size() > longest) {
        longest = id.size();
        longest_id = id;
      }
    }
    // A command that can be allowed must also be deniable, and the reverse.
    EXPECT_EQ(allow_commands, deny_commands);
  }
  EXPECT_EQ(shortest_id, "deny-new");
  EXPECT_EQ(shortest, 8u);
  EXPECT_EQ(longest_id, "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(longest, 35u);
}

// Two commands give four identifiers, listed in the map's order with both allow entries first.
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

// Treats "core" on its own, because its default set refers to the default sets of nine families.
// In the other manifests each member must be an allow permission found in the same manifest.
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
    // The ":default" members of "core" would fail the allow- check below.
    if (key == "core" || !manifest.default_set) continue;
    SCOPED_TRACE(key);
    // Copying into a set collapses repeats, so a smaller size than the stored list reveals a
    // duplicate.
    std::set<std::string> members(manifest.default_set->members.begin(),
                                  manifest.default_set->members.end());
    EXPECT_EQ(members.size(), manifest.default_set->members.size()) << "duplicate member";
    std::size_t allows = 0;
    for (const auto& [id, p] : manifest.permissions) allows += id.rfind("allow-", 0) == 0;
    for (const std::string& member : members) {
      EXPECT_EQ(member.rfind("allow-", 0), 0u) << member;
      EXPECT_EQ(manifest.permissions.count(member), 1u) << member;
    }
    // The members are distinct allow permissions of this manifest, so equal counts mean full
    // coverage. The comparison works both ways: core:tray must have 12 of 12, while core:webview
    // with 4 of 18 must not be listed in full.
    EXPECT_EQ(members.size() == allows, full.count(key) == 1);
  }
  // Dereferences default_set, so it may be called only for manifests that have one.
  const auto in_default = [](const std::string& manifest, const std::string& id) {
    const auto& m = manifests().at(manifest).default_set->members;
    return std::find(m.begin(), m.end(), id) != m.end();
  };
  EXPECT_FALSE(in_default("core:app", "allow-exit"));
  EXPECT_FALSE(in_default("core:webview", "allow-print"));
  EXPECT_FALSE(in_default("core:window", "allow-close"));
  EXPECT_TRUE(in_default("core:app", "allow-" + permission_suffix(PLATFORM_VERSION_COMMAND)));
}

// Permission identifiers written without their "allow-" lead, in the given order;
// "*" stands for the platform-version command's permission.
std::vector<std::string> allow_ids(const std::string& words) {
  // Splits on whitespace, so the literals in the tables below need a space where one line joins
  // the next; without it two names would merge into one. An empty string gives an empty list.
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string word; in >> word;) {
    out.push_back(word == "*" ? "allow-" + permission_suffix(PLATFORM_VERSION_COMMAND)
                              : "allow-" + word);
  }
  return out;
}

// The members of every default set but "core", in stored order.
TEST(PermissionManifests, DefaultSetsKeepTheirMembersInStoredOrder) {
  // Order counts here: the values are compared as vectors, unlike the set comparison in the test
  // that follows.
  const std::map<std::string, std::string> expected = {
      {"core:app",
       "version name * identifier bundle-type register-listener remove-listener "
       "supports-multiple-windows"},
      {"core:event", "listen unlisten emit emit-to"},
      {"core:image", "new from-bytes from-path rgba size"},
      {"core:menu",
       "new append prepend insert remove remove-at items get popup create-default "
       "set-as-app-menu set-as-window-menu text set-text is-enabled set-enabled "
       "set-accelerator set-as-windows-menu-for-nsapp set-as-help-menu-for-nsapp "
       "is-checked set-checked set-icon"},
      {"core:path",
       "resolve-directory resolve normalize join dirname extname basename is-absolute"},
      {"core:resources", "close"},
      {"core:tray",
       "new get-by-id remove-by-id set-icon set-menu set-tooltip set-title set-visible "
       "set-temp-dir-path set-icon-as-template set-icon-with-as-template "
       "set-show-menu-on-left-click"},
      {"core:webview", "get-all-webviews webview-position webview-size internal-toggle-devtools"},
      {"core:window",
       "get-all-windows scale-factor inner-position outer-position inner-size outer-size "
       "is-fullscreen is-minimized is-maximized is-focused is-decorated is-resizable "
       "is-maximizable is-minimizable is-closable is-visible is-enabled title "
       "current-monitor primary-monitor monitor-from-point available-monitors "
       "cursor-position theme is-always-on-top activity-name scene-identifier "
       "internal-toggle-maximize"},
      {"updater", "check download install download-and-install"},
  };
  std::size_t with_default_set = 0;
  for (const auto& [key, manifest] : manifests()) {
    if (key == "core" || !manifest.default_set) continue;
    ++with_default_set;
    // Guards the at() on the next line and reports a manifest that gained a default set without a
    // row here.
    ASSERT_EQ(expected.count(key), 1u) << key;
    EXPECT_EQ(manifest.default_set->members, allow_ids(expected.at(key))) << key;
  }
  // The loop runs over the manifests only, so this count is what exposes a row whose manifest has
  // no default set or is gone.
  EXPECT_EQ(with_default_set, expected.size());
}

// The allow permissions that no default set names, so that no page is granted them.
TEST(PermissionManifests, AllowPermissionsOutsideTheDefaultSetsAreExactlyThese) {
  // Lists only the families whose default set is partial. The sizes follow from SHAPES: 16 - 8 = 8
  // for core:app, 18 - 4 = 14 for core:webview and 79 - 28 = 51 for core:window.
  const std::map<std::string, std::string> not_granted = {
      {"core:app",
       "app-hide app-show default-window-icon exit fetch-data-store-identifiers "
       "remove-data-store set-app-theme set-dock-visibility"},
      {"core:webview",
       "clear-all-browsing-data create-webview create-webview-window print reparent "
       "set-webview-auto-resize set-webview-background-color set-webview-focus "
       "set-webview-position set-webview-size set-webview-zoom webview-close "
       "webview-hide webview-show"},
      {"core:window",
       "center close create destroy hide maximize minimize request-user-attention "
       "set-always-on-bottom set-always-on-top set-background-color set-badge-count "
       "set-badge-label set-closable set-content-protected set-cursor-grab "
       "set-cursor-icon set-cursor-position set-cursor-visible set-decorations "
       "set-effects set-enabled set-focus set-focusable set-fullscreen "
       "set-fullscreen-on-monitor set-icon set-ignore-cursor-events set-max-size "
       "set-maximizable set-min-size set-minimizable set-overlay-icon set-position "
       "set-progress-bar set-resizable set-shadow set-simple-fullscreen set-size "
       "set-size-constraints set-skip-taskbar set-theme set-title set-title-bar-style "
       "set-visible-on-all-workspaces show start-dragging start-resize-dragging "
       "toggle-maximize unmaximize unminimize"},
  };
  for (const auto& [key, manifest] : manifests()) {
    // The program's own manifest has no default set and is skipped too, so its two allow
    // permissions are not reported by this test.
    if (key == "core" || !manifest.default_set) continue;
    // Starts with every allow permission of the manifest and strikes out the default members; what
    // remains must equal the table.
    std::set<std::string> outside;
    for (const auto& [id, permission] : manifest.permissions) {
      if (id.rfind("allow-", 0) == 0) outside.insert(id);
    }
    for (const auto& member : manifest.default_set->members) outside.erase(member);
    const auto it = not_granted.find(key);
    // A family without a row is expected to have nothing left over.
    const auto names = it == not_granted.end() ? std::vector<std::string>{} : allow_ids(it->second);
    EXPECT_EQ(outside, std::set<std::string>(names.begin(), names.end())) << key;
  }
}

// Where one identifier is the beginning of another, the shorter comes first, as with allow-emit
// and allow-emit-to.
TEST(PermissionManifests, PermissionMapsWalkInByteOrder) {
  const auto& event = manifests().at("core:event").permissions;
  // Map iterators have no less-than operator, so positions are compared as distances from the
  // beginning.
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
  // Gives the position in the walk; an unknown identifier would yield the size of the map.
  const auto at = [&](const std::string& id) { return std::distance(app.begin(), app.find(id)); };
  const std::string version_id = "allow-" + permission_suffix(PLATFORM_VERSION_COMMAND);
  // Checked first because a missing entry would otherwise show up only as a puzzling position.
  ASSERT_NE(app.find(version_id), app.end());
  EXPECT_EQ(at(version_id), at("allow-supports-multiple-windows") + 1);
  EXPECT_EQ(at("allow-version"), at(version_id) + 1);
}

// Commands of the program's manifest keep their bare name. Others become plugin:family|command,
// with the "core:" lead dropped where there is one, so core:image and updater give plugin:image
// and plugin:updater.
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
  // The permissions of all three families hold the same bare command "new", so the command alone
  // cannot tell them apart and the key has to carry the family.
  for (const char* family : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(manifests().at(family).permissions.at("allow-new").allowed_commands,
              std::vector<std::string>{"new"});
  }
}

}  // namespace
}  // namespace zorvik::context
