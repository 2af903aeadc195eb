#include "context/acl_authority.h"

#include <string>
#include <utility>
#include <variant>

#include "net/url.h"

namespace zorvik::context {
namespace {

// The platform serves no page itself, so a local grant matches no caller; a page
// whose address is no URL is matched by no grant at all.
bool origin_matches(const AclGrantOrigin& origin, const platform::CallOrigin& page) {
  const auto* remote = std::get_if<RemoteOrigin>(&origin);
  return remote != nullptr && page.parsed && remote->pattern->matches(*page.parsed);
}

bool any_label_matches(const std::vector<net::LabelGlob>& globs, std::string_view label) {
  for (const net::LabelGlob& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

}  // namespace

AclAuthority::AclAuthority(ManifestMap manifests, CommandTable allowed, CommandTable denied)
    : manifests_(std::move(manifests)), allowed_(std::move(allowed)), denied_(std::move(denied)) {}

std::vector<std::size_t> AclAuthority::matching_grants(
    const platform::AccessRequest& request) const {
  const platform::CallOrigin& page = request.origin;
  const std::string key(request.command);
  // Labels play no part in a denial.
  if (const auto denied = denied_.find(key); denied != denied_.end()) {
    for (const AclGrant& grant : denied->second) {
      if (origin_matches(grant.origin, page)) return {};
    }
  }

  std::vector<std::size_t> matches;
  const auto allowed = allowed_.find(key);
  if (allowed == allowed_.end()) return matches;
  const std::vector<AclGrant>& grants = allowed->second;
  for (std::size_t i = 0; i < grants.size(); ++i) {
    const AclGrant& grant = grants[i];
    if (!origin_matches(grant.origin, page)) continue;
    if (any_label_matches(grant.webview_labels, request.webview_label) ||
        any_label_matches(grant.window_labels, request.window_label)) {
      matches.push_back(i);
    }
  }
  return matches;
}

}  // namespace zorvik::context
