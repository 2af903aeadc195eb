#pragma once

// The access authority the command bridge consults for every page call: the
// permission catalogue and the resolved command tables. Immutable once built.

#include <cstddef>
#include <vector>

#include "context/capability.h"
#include "context/permission_manifests.h"
#include "platform/app.h"

namespace zorvik::context {

class AclAuthority final : public platform::AccessAuthority {
 public:
  AclAuthority(ManifestMap manifests, CommandTable allowed, CommandTable denied);

  // Indices (into the key's grant list) of every grant that admits the call, in
  // table order; empty when the call is refused.
  std::vector<std::size_t> matching_grants(const platform::AccessRequest& request) const override;

  const ManifestMap& manifests() const { return manifests_; }
  const CommandTable& allowed_commands() const { return allowed_; }
  const CommandTable& denied_commands() const { return denied_; }

 private:
  ManifestMap manifests_;
  CommandTable allowed_;
  CommandTable denied_;
};

}  // namespace zorvik::context
