#pragma once

// The access authority the command bridge consults for every page call: the
// permission catalogue and the resolved command tables. Immutable once built.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context/capability.h"
#include "context/permission_manifests.h"
#include "platform/app.h"

namespace zorvik::context {

struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

class AclAuthority final : public platform::AccessAuthority {
 public:
  AclAuthority(ManifestMap manifests, CommandTable allowed, CommandTable denied);

  // Indices (into the key's grant list) of every grant that admits the call, in
  // table order; empty when the call is refused.
  std::vector<std::size_t> matching_grants(const platform::AccessRequest& request) const override;
  bool has_app_manifest() const override { return has_app_manifest_; }

  const ManifestMap& manifests() const { return manifests_; }
  const CommandTable& allowed_commands() const { return allowed_; }
  const CommandTable& denied_commands() const { return denied_; }
  const std::map<std::uint64_t, ResolvedScope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, ResolvedScope>& global_scopes() const { return global_scopes_; }

 private:
  ManifestMap manifests_;
  CommandTable allowed_;
  CommandTable denied_;
  std::map<std::uint64_t, ResolvedScope> command_scopes_;
  std::map<std::string, ResolvedScope> global_scopes_;
  bool has_app_manifest_;
};

}  // namespace zorvik::context
