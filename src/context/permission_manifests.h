#pragma once

// The catalogue of command permissions: one manifest per command family, each with an
// "allow-" and a "deny-" permission per command and, for the platform's families, a
// default set. The capability is resolved against it at start-up.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::context {

inline constexpr std::string_view APP_ACL_MANIFEST_KEY = "__app-acl__";
inline constexpr std::string_view DEFAULT_SET_ID = "default";

// The platform's own version command in family "app": the platform layer's name
// followed by "_version".
inline constexpr std::string_view PLATFORM_VERSION_COMMAND = "toolkit_version";

struct AclPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
  bool operator==(const AclPermission&) const = default;
};

struct AclPermissionSet {
  std::string identifier;
  std::string description;
  // A member without ':' names a permission of the same manifest; "m:set" names
  // the set `set` of manifest `m` (split at the last ':').
  std::vector<std::string> members;
  bool operator==(const AclPermissionSet&) const = default;
};

struct AclManifest {
  std::optional<AclPermissionSet> default_set;
  std::map<std::string, AclPermission> permissions;
  std::map<std::string, AclPermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
  bool operator==(const AclManifest&) const = default;
};

using ManifestMap = std::map<std::string, AclManifest>;

// "set_icon" -> "set-icon".
std::string permission_suffix(std::string_view command);

// The key a page calls a command of manifest `manifest_key` by: the bare name for
// the program's own manifest, "plugin:<family>|<name>" for "core:<family>", and
// "plugin:<manifest>|<name>" for a plugin's manifest.
std::string command_key(std::string_view manifest_key, std::string_view command);

ManifestMap build_permission_manifests();

}  // namespace zorvik::context
