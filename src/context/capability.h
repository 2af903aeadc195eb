#pragma once

// The program's one capability and the allowed-command table resolved from it:
// which command keys may be called, from which page origins, in which windows.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/permission_manifests.h"
#include "context/window_labels.h"
#include "net/url_pattern.h"
#include "util/result.h"

namespace zorvik::context {

struct Capability {
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
  bool local = false;
  std::vector<std::string> remote_url_patterns;
  // "manifest:set" references or permissions of the program's own manifest.
  std::vector<std::string> permissions;
};

// "https://" + host + "/*"; the service's test pattern carries BASE_URL's port.
std::vector<std::string> capability_remote_url_patterns();
Capability app_capability();

struct LocalOrigin {};

struct RemoteOrigin {
  std::string pattern_text;
  std::shared_ptr<const net::UrlPattern> pattern;
};

using AclGrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct AclGrant {
  AclGrantOrigin origin;
  std::vector<net::LabelGlob> window_labels;
  std::vector<net::LabelGlob> webview_labels;
  std::optional<std::uint64_t> scope_key;
};

using CommandTable = std::map<std::string, std::vector<AclGrant>>;

struct ResolvedCommands {
  CommandTable allowed;
  CommandTable denied;
};

// Resolves the capability's permissions through the manifests and gives every
// allowed (and denied) key one grant per origin (local first, then the remote
// patterns in order), compiling every pattern of every grant. A reference to a
// missing manifest, set or permission, or a pattern that does not compile, is an
// error: the tables are broken and the program must not start.
util::Result<ResolvedCommands> resolve_capability(const ManifestMap& manifests,
                                                  const Capability& capability);

}  // namespace zorvik::context
