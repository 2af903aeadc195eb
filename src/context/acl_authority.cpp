#include "context/acl_authority.h"

#include <optional>
#include <utility>

#include "net/url.h"

namespace zorvik::context {
namespace {

// The page URL is parsed once per call; a page whose address does not parse is
// matched by no remote grant.
struct CallPage {
  bool local;
  std::optional<net::Url> url;
};

bool origin_matches(const AclGrantOrigin& origin, const CallPage& page) {
  if (std::holds_alternative<LocalOrigin>(origin)) return page.local;
  if (page.local || !page.url) return false;
  return std::get<RemoteOrigin>(origin).pattern->matches(*page.url);
}

bool any_label_matches(const std::vector<net::LabelGlob>& globs, std::string_view label) {
  for (const net::LabelGlob& glob : globs) {
    if (glob.matches(label)) return true;
  }
  return false;
}

}  // namespace

AclAuthority::AclAuthority(ManifestMap manifests, CommandTable allowed, CommandTable denied)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      has_app_manifest_(manifests_.count(std::string(APP_ACL_MANIFEST_KEY)) != 0) {}

std::vector<std::size_t> AclAuthority::matching_grants(
    const platform::AccessRequest& request) const {
  CallPage page{request.origin.local, std::nullopt};
  if (!page.local) {
    auto parsed = net::parse_url(request.origin.url);
    if (parsed) page.url = std::move(parsed).value();
  }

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
