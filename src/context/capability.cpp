/*
 * Turns a capability into the allow and deny tables that the access authority searches. Resolver
 * first flattens the permission names into two sets of command keys, and fill_table then gives
 * each key a list of grants, one per origin. A key may land in both tables; nothing here settles
 * that conflict, it is left to the lookup, where a denial is tested first. Errors travel back as
 * values, and the first one ends the resolution without yielding any tables.
 */
#include "context/capability.h"

#include <set>
#include <utility>

#include "build_settings.h"
#include "context/service_hosts.h"

namespace zorvik::context {
namespace {

std::string https_pattern(std::string_view host) { return "https://" + std::string(host) + "/*"; }

// Walks granted permissions and sets (following "manifest:set" references) and
// collects the command keys they allow or deny.
class Resolver {
 public:
  // Keeps a reference, so the manifests must outlive the resolver.
  explicit Resolver(const ManifestMap& manifests) : manifests_(manifests) {}

  util::Result<void> grant(std::string_view reference, std::string_view default_manifest) {
    // Sets that refer to each other in a circle would otherwise recurse for ever.
    if (depth_ == MAX_DEPTH) {
      return util::err("permission set nesting too deep at \"" + std::string(reference) + "\"");
    }
    // Counts the grants now in progress. The work sits in grant_once so that its several returns
    // all pass the decrement below. Sixteen nested grants are let in, the outermost included, and
    // the seventeenth is refused.
    ++depth_;
    auto result = grant_once(reference, default_manifest);
    --depth_;
    return result;
  }

  const std::set<std::string>& allowed_keys() const { return allowed_; }
  const std::set<std::string>& denied_keys() const { return denied_; }

 private:
  static constexpr int MAX_DEPTH = 16;

  util::Result<void> grant_once(std::string_view reference, std::string_view default_manifest) {
    std::string_view manifest_key = default_manifest;
    std::string_view id = reference;
    // Splits at the last colon because manifest keys may contain colons themselves:
    // "core:window:default" gives manifest "core:window" and id "default". A reference without a
    // colon, such as "allow-open-data-sync", keeps the default manifest.
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_key = reference.substr(0, colon);
      id = reference.substr(colon + 1);
    }
    const auto manifest_it = manifests_.find(std::string(manifest_key));
    if (manifest_it == manifests_.end()) {
      return util::err("unknown permission manifest \"" + std::string(manifest_key) + "\"");
    }
    const AclManifest& manifest = manifest_it->second;
    const AclPermissionSet* set = nullptr;
    // Sets are tried before single permissions, and the default set before the named ones, so a
    // permission that shares its id with a set cannot be reached.
    if (manifest.default_set && manifest.default_set->identifier == id) {
      set = &*manifest.default_set;
    } else if (const auto it = manifest.permission_sets.find(std::string(id));
               it != manifest.permission_sets.end()) {
      set = &it->second;
    }
    if (set != nullptr) {
      for (const std::string& member : set->members) {
        // Unprefixed members are looked up in the manifest that holds this set, not in the one the
        // outer reference started from.
        if (auto r = grant(member, manifest_key); !r) return r;
      }
      return util::Ok{};
    }
    const auto permission_it = manifest.permissions.find(std::string(id));
    if (permission_it == manifest.permissions.end()) {
      return util::err("unknown permission \"" + std::string(id) + "\" in manifest \"" +
                       std::string(manifest_key) + "\"");
    }
    const AclPermission& permission = permission_it->second;
    // Keys carry the manifest name, which keeps equal command names of different manifests apart.
    // Being sets, the collections hold a command once even if several permissions list it.
    for (const std::string& command : permission.allowed_commands)
      allowed_.insert(command_key(manifest_key, command));
    for (const std::string& command : permission.denied_commands)
      denied_.insert(command_key(manifest_key, command));
    return util::Ok{};
  }

  const ManifestMap& manifests_;
  std::set<std::string> allowed_;
  std::set<std::string> denied_;
  int depth_ = 0;
};

// One bad pattern fails the whole list, so a grant is never built with some of its labels silently
// dropped.
util::Result<std::vector<net::LabelGlob>> compile_labels(const std::vector<std::string>& labels) {
  std::vector<net::LabelGlob> globs;
  globs.reserve(labels.size());
  for (const std::string& label : labels) {
    auto glob = net::LabelGlob::compile(label);
    if (!glob) return util::err("invalid window label pattern \"" + label + "\": " + glob.error());
    globs.push_back(std::move(glob).value());
  }
  return globs;
}

// A null remote_pattern leaves the origin at its default, which is how fill_table asks for the
// local grant. The labels are the same for every origin.
util::Result<AclGrant> make_grant(const Capability& capability, const std::string* remote_pattern) {
  AclGrant grant;
  if (remote_pattern != nullptr) {
    auto pattern = net::UrlPattern::compile(*remote_pattern);
    if (!pattern)
      return util::err("invalid URL pattern \"" + *remote_pattern + "\": " + pattern.error());
    // The pattern's text is kept beside its compiled form, and the compiled form is shared, so
    // copying a grant does not compile it again.
    grant.origin = RemoteOrigin{
        *remote_pattern, std::make_shared<const net::UrlPattern>(std::move(pattern).value())};
  }
  auto windows = compile_labels(capability.window_labels);
  if (!windows) return util::err(std::move(windows).error());
  auto webviews = compile_labels(capability.webview_labels);
  if (!webviews) return util::err(std::move(webviews).error());
  grant.window_labels = std::move(windows).value();
  grant.webview_labels = std::move(webviews).value();
  return grant;
}

util::Result<void> fill_table(CommandTable& table, const std::set<std::string>& keys,
                              const Capability& capability) {
  for (const std::string& key : keys) {
    std::vector<AclGrant> grants;
    grants.reserve(capability.remote_url_patterns.size() + 1);
    // The order matters, since AclAuthority::matching_grants reports positions in this list. With
    // local set and six remote patterns there are seven grants: the local one at 0 and the
    // patterns at 1 to 6 in their given order.
    if (capability.local) {
      auto grant = make_grant(capability, nullptr);
      if (!grant) return util::err(std::move(grant).error());
      grants.push_back(std::move(grant).value());
    }
    for (const std::string& pattern : capability.remote_url_patterns) {
      auto grant = make_grant(capability, &pattern);
      if (!grant) return util::err(std::move(grant).error());
      grants.push_back(std::move(grant).value());
    }
    table.insert_or_assign(key, std::move(grants));
  }
  return util::Ok{};
}

}  // namespace

// BASE_URL is the one entry that brings its own scheme; the others are fixed to https.
std::vector<std::string> capability_remote_url_patterns() {
  // BASE_URL is an origin without a path, so appending "/*" keeps its port.
  return {https_pattern(SERVICE_APEX_HOST),
          https_pattern(service_www_host()),
          std::string(build_settings::BASE_URL) + "/*",
          https_pattern(DOUYIN_HOST),
          https_pattern(XHS_HOST),
          https_pattern(GZH_HOST)};
}

Capability app_capability() {
  Capability capability;
  // These are window labels; webview_labels keeps its default.
  capability.window_labels = {std::string(MAIN_WINDOW_LABEL), std::string(SYNC_WINDOW_LABEL)};
  capability.local = true;
  capability.remote_url_patterns = capability_remote_url_patterns();
  // "core:default" names its manifest, while the other two have no colon and are therefore looked
  // up under APP_ACL_MANIFEST_KEY.
  capability.permissions = {"core:default", "allow-desktop-update", "allow-open-data-sync"};
  return capability;
}

util::Result<ResolvedCommands> resolve_capability(const ManifestMap& manifests,
                                                  const Capability& capability) {
  // One resolver serves all permissions, so their keys are merged before either table is filled.
  Resolver resolver(manifests);
  for (const std::string& permission : capability.permissions) {
    if (auto r = resolver.grant(permission, APP_ACL_MANIFEST_KEY); !r)
      return util::err(std::move(r).error());
  }
  ResolvedCommands resolved;
  if (auto r = fill_table(resolved.allowed, resolver.allowed_keys(), capability); !r) {
    return util::err(std::move(r).error());
  }
  // Denied keys get grants for the same origins as allowed ones, so a denial reaches just the
  // pages this capability names.
  if (auto r = fill_table(resolved.denied, resolver.denied_keys(), capability); !r) {
    return util::err(std::move(r).error());
  }
  return resolved;
}

}  // namespace zorvik::context
